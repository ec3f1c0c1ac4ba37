#include "parsers/code/extractors/src/queues/queues.h"

#include <algorithm>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/queue_family.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/queues/emitter.h"
#include "parsers/code/extractors/src/queues/message_type.h"

namespace tarv_code_extractors::queues {

namespace ascii = tarv_core::ascii;
namespace uni = tarv_core::unicode;
namespace qt = queue_topic;
namespace ct = tarv_code_domain::cell_type;
using qt::RuleKind;
using tarv_core::Confidence;
using tarv_core::NodeId;

namespace {

using tarv_core::diag::linef;

bool is_pubsub_row(const QueueNeedle& row) {
  if (row.framework != QueueFramework::Mqtt && row.framework != QueueFramework::RedisPubSub) return false;
  return ascii::is_one_of(row.needle, {".psubscribe(", ".subscribe(", ".Subscribe(", ".publish(", ".Publish("});
}

// An AMQP method called on any receiver (`ch.Publish(`) is the same text as
// the call of another broker's client that an earlier row already read:
// `nc.Publish("updates", []byte("hi"))` in a file that imports both a NATS
// and an AMQP client is a NATS publish, not an AMQP one routed by its
// payload.
bool yields_claimed_spans(const QueueNeedle& row) {
  return row.framework == QueueFramework::Jms || is_pubsub_row(row) ||
         (row.framework == QueueFramework::RabbitMQ && row.needle.starts_with('.'));
}

// A Redis subscription names its channels as arguments
// (`p.subscribe('news', 'music')`): every literal argument after a read
// first one, up to the first that is not a plain literal (a callback), is
// a channel of the site. A row keeps at most as many hits as the scan
// gives it, so a call of a thousand channels costs no more than the scan.
std::vector<qt::TopicHit> with_more_channels(std::string_view text, std::string_view needle,
                                             std::vector<qt::TopicHit> hits) {
  std::vector<qt::TopicHit> out;
  for (auto& h : hits) {
    if (out.size() >= qt::kMaxHits) break;
    const bool read = h.topic.has_value();
    const size_t offset = h.offset;
    out.push_back(std::move(h));
    if (!read) continue;
    auto region = qt::opened_region(text, offset + needle.size(), needle);
    if (!region) continue;
    const auto pieces = qt::split_args(region->of(text));
    for (size_t i = 1; i < pieces.size() && out.size() < qt::kMaxHits; ++i) {
      const std::string_view p = uni::trim(pieces[i]);
      if (p.size() < 2 || !qt::is_quote(p[0]) || p.find(p[0], 1) != p.size() - 1) break;
      auto lit = qt::read_literal(p, 0);
      if (!lit) break;
      qt::TopicHit more;
      more.offset = offset;
      more.topic = std::move(lit->name);
      more.form = lit->form;
      out.push_back(std::move(more));
    }
  }
  return out;
}

bool valid_name(std::string_view w) {
  if (w.empty()) return false;
  for (size_t i = 0; i < w.size();) {
    auto d = uni::decode(w, i);
    if (!d.ok) return false;
    const bool alpha = d.cp < 0x80 ? ascii::is_alpha(static_cast<char>(d.cp))
                                   : !uni::general_category(d.cp).empty() && uni::general_category(d.cp)[0] == 'L';
    const bool numeric = d.cp < 0x80 ? ascii::is_digit(static_cast<char>(d.cp))
                                     : !uni::general_category(d.cp).empty() && uni::general_category(d.cp)[0] == 'N';
    if (!(alpha || d.cp == '_' || (i > 0 && numeric))) return false;
    i += d.len;
  }
  return true;
}

// Names brought in by Python `from x import a, b as c` lines.
PyImports python_from_imports(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t s = 0; s <= text.size();) {
    size_t e = text.find('\n', s);
    if (e == std::string_view::npos) e = text.size();
    std::string_view l = text.substr(s, e - s);
    if (l.ends_with('\r')) l.remove_suffix(1);
    lines.push_back(l);
    s = e + 1;
  }
  auto cut_comment = [](std::string_view l) { return l.substr(0, l.find('#')); };
  PyImports out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = uni::trim_start(lines[i]);
    if (!l.starts_with("from ")) continue;
    std::string_view rest = cut_comment(l.substr(5));
    size_t imp = rest.find(" import");
    if (imp == std::string_view::npos) continue;
    std::string_view after = rest.substr(imp + 7);
    if (after.empty() || (after[0] != ' ' && after[0] != '(')) continue;
    std::string list(uni::trim(after));
    // A list goes on over the lines that follow, but never into a line that
    // starts another from-import, which no list of real code holds: text of
    // such lines (in a string, say) is otherwise joined again by every
    // import above it.
    auto continues = [&](size_t j) {
      return j + 1 < lines.size() && !uni::trim_start(lines[j + 1]).starts_with("from ");
    };
    if (list.starts_with('(')) {
      size_t j = i;
      bool closed = list.find(')') != std::string::npos;
      while (!closed && continues(j)) {
        const std::string_view next = cut_comment(lines[++j]);
        closed = next.find(')') != std::string_view::npos;
        list += ' ';
        list += next;
      }
      std::replace(list.begin(), list.end(), '(', ' ');
      std::replace(list.begin(), list.end(), ')', ' ');
    } else {
      size_t j = i;
      while (uni::trim_end(list).ends_with('\\') && continues(j)) {
        list.resize(uni::trim_end(list).size() - 1);
        list += ' ';
        list += cut_comment(lines[++j]);
      }
    }
    std::string_view lv = list;
    size_t s = 0;
    while (s <= lv.size()) {
      size_t e = lv.find(',', s);
      if (e == std::string_view::npos) e = lv.size();
      std::vector<std::string_view> words;
      std::string_view piece = lv.substr(s, e - s);
      for (size_t k = 0; k < piece.size();) {
        while (k < piece.size() && ascii::is_space(piece[k])) ++k;
        size_t b = k;
        while (k < piece.size() && !ascii::is_space(piece[k])) ++k;
        if (k > b) words.push_back(piece.substr(b, k - b));
      }
      std::string_view name;
      if (words.size() == 1) name = words[0];
      else if (words.size() == 3 && words[1] == "as") name = words[2];
      if (valid_name(name)) {
        out.names.insert(std::string(name));
        if (words.size() == 3 && words[0] != name && valid_name(words[0]))
          out.aliases.try_emplace(std::string(name), std::string(words[0]));
      }
      s = e + 1;
    }
  }
  return out;
}

bool is_python_path(std::string_view path) {
  const std::string lpath = ascii::lower(path);
  return lpath.ends_with(".py") || lpath.ends_with(".pyw");
}

// The token that ends right before `offset`.
std::string_view token_before(std::string_view text, size_t offset) {
  size_t s = offset;
  while (s > 0 && (ascii::is_alnum(text[s - 1]) || text[s - 1] == '_' || text[s - 1] == '$' || text[s - 1] == '.'))
    --s;
  return text.substr(s, offset - s);
}

bool declares_type(std::string_view line) {
  line = line.substr(0, line.find('('));
  for (std::string_view w : {"class ", "struct ", "interface ", "record ", "enum ", "object ", "trait "}) {
    for (size_t at = line.find(w); at != std::string_view::npos; at = line.find(w, at + 1))
      if (at == 0 || !qt::is_ident(line[at - 1])) return true;
  }
  return false;
}

bool overlaps(size_t a0, size_t a1, size_t b0, size_t b1) { return a0 < b1 && b0 < a1; }

std::optional<std::pair<std::string, qt::TopicForm>> read_hit(Emitter& e, const qt::TopicHit& hit,
                                                              const ConstResolver* resolver, QueueFramework f) {
  if (hit.topic) return std::pair{*hit.topic, hit.form};
  if (!hit.expr || !resolver) return std::nullopt;
  if (auto value = (*resolver)(*hit.expr)) {
    if (auto folded = qt::fold_topic(*value)) {
      ++e.counters.folded;
      if (e.debug)
        linef("[queues] const-fold expr={} topic={} framework={} file={}", *hit.expr, folded->name, variant_name(f),
              e.path);
      return std::pair{std::move(folded->name), folded->form};
    }
  }
  ++e.counters.unresolved;
  return std::nullopt;
}

// Steps 3 to 16 for one needle row.
void scan_row(Emitter& e, const QueueNeedle& row, size_t r, const RowPresence& present) {
  if (present ? !present(r) : e.text.find(row.needle) == std::string_view::npos) return;
  bool import_gated = false;
  if (row.gated()) {
    const std::string& low = e.lowered();
    bool pass = false;
    for (std::string_view w : row.imports)
      if (!w.empty() && low.find(w) != std::string::npos) {
        pass = true;
        break;
      }
    if (!pass) {
      if (row.needle != ".delay(" || !is_python_path(e.path)) return;
      import_gated = true;
    }
  }
  std::optional<HandlerSlot> slot = e.mode.kind == tarv_code_domain::node_kind::QUEUE_CONSUMER
                                        ? slot_for(row.needle)
                                        : std::nullopt;
  std::vector<qt::TopicHit> hits = qt::scan_guarded(e.text, row.needle, row.rule, e.guard);

  if (import_gated) {
    if (!e.imported) e.imported = python_from_imports(e.text);
    std::erase_if(hits, [&](const qt::TopicHit& h) {
      std::string_view tok = token_before(e.text, h.offset);
      const bool keep = !tok.empty() && tok.find('.') == std::string_view::npos && e.imported->names.contains(std::string(tok)) &&
                        h.topic && *h.topic == tok;
      if (keep && e.debug) linef("[queues] import-gated needle='{}' receiver={} file={}", row.needle, tok, e.path);
      return !keep;
    });
  }
  // A task imported under another name is still queued by its own name,
  // the name its decorated function declares.
  if (row.framework == QueueFramework::Celery && row.rule.kind == RuleKind::Receiver && is_python_path(e.path)) {
    if (!e.imported) e.imported = python_from_imports(e.text);
    if (!e.imported->aliases.empty())
      for (auto& h : hits) {
        if (!h.topic) continue;
        std::string_view tok = token_before(e.text, h.offset);
        if (tok != *h.topic) continue;
        if (auto it = e.imported->aliases.find(std::string(tok)); it != e.imported->aliases.end()) h.topic = it->second;
      }
  }
  if (row.rule.kind == RuleKind::DeclaredSymbol &&
      (row.framework == QueueFramework::JobRunr || row.framework == QueueFramework::Hangfire)) {
    for (auto& h : hits)
      if (auto d = qt::declared_line(e.text, h.offset + row.needle.size()); d && declares_type(d->line))
        h.topic.reset();
  }
  if (row.rule.kind == RuleKind::LambdaCallee) std::erase_if(hits, [](const qt::TopicHit& h) { return !h.topic; });
  const bool pubsub = is_pubsub_row(row);
  if (yields_claimed_spans(row)) {
    std::erase_if(hits, [&](const qt::TopicHit& h) {
      const size_t end = h.offset + row.needle.size();
      return std::any_of(e.claimed.begin(), e.claimed.end(),
                         [&](const auto& span) { return overlaps(h.offset, end, span.first, span.second); });
    });
  }
  if (pubsub) {
    for (auto& h : hits) {
      std::string_view after = uni::trim_start(e.text.substr(h.offset + row.needle.size()));
      if (after.starts_with('[')) after = uni::trim_start(after.substr(1));
      if (after.empty() || !qt::is_quote(after[0])) h.topic.reset();
    }
  }
  if (row.framework == QueueFramework::RedisPubSub && row.needle.ends_with("subscribe("))
    hits = with_more_channels(e.text, row.needle, std::move(hits));
  if (hits.empty()) return;

  const ConstResolver* resolver = e.resolver && row.rule.reads_expressions() && !pubsub ? e.resolver : nullptr;
  std::vector<std::optional<std::pair<std::string, qt::TopicForm>>> reads;
  std::vector<qt::TopicHit> kept;
  for (auto& h : hits) {
    auto read = read_hit(e, h, resolver, row.framework);
    if (row.framework == QueueFramework::Asynq && read && read->first.starts_with('/')) continue;
    reads.push_back(std::move(read));
    kept.push_back(std::move(h));
  }
  // A match that names nothing keeps no span from a later row that reads
  // one: `r.publish('chan', m)` in a file that also imports boto3 is no
  // SNS publish without a topic, but the Redis channel chan.
  for (size_t i = 0; i < kept.size(); ++i)
    if (reads[i] || kept[i].expr) e.claimed.emplace_back(kept[i].offset, kept[i].offset + row.needle.size());

  std::vector<std::string_view> topics;
  for (const auto& r : reads)
    if (r) topics.push_back(r->first);
  if (!topics.empty() && e.debug) {
    linef("[queues] scan needle='{}' rule={} hits={} path={} topics={}", row.needle, row.rule.text(), topics.size(),
          e.path, fmt::join(topics, ","));
    const RuleKind k = row.rule.kind;
    if (k == RuleKind::Receiver || k == RuleKind::ArgReceiver || k == RuleKind::DeclaredSymbol ||
        k == RuleKind::EnclosingSymbol || k == RuleKind::LambdaCallee)
      for (std::string_view t : topics)
        linef("[queues] taskq rule={} symbol={} framework={} file={}", row.rule.text(), t,
              variant_name(row.framework), e.path);
  }

  const size_t first_site = e.sites.size();
  bool any_topic = false;
  for (size_t i = 0; i < kept.size(); ++i) {
    const qt::TopicHit& h = kept[i];
    const uint32_t line = e.lines.line_of(h.offset);
    QueueSite site;
    site.slot = slot;
    site.needle = row.needle;
    site.rule = row.rule;
    site.framework = row.framework;
    site.start = h.offset;
    site.end = h.offset + row.needle.size();
    site.row = r;
    site.no_identity = row.rule.kind == RuleKind::NoIdentity;
    site.has_expr = h.expr.has_value();
    if (const auto& read = reads[i]) {
      any_topic = true;
      if (e.record_site(read->first, row.framework, Confidence::Medium, line, h.offset)) {
        e.fired_on(row.needle, row.rule, row.framework, read->first);
        if (e.debug && is_cloud(row.framework))
          linef("[queues] cloud broker={} topic={} from={} file={}", variant_name(row.framework), read->first,
                qt::form_text(read->second), e.path);
      }
      site.resolved = e.find(read->first, row.framework);
      if (site.resolved && slot) e.push_handlers(site, *site.resolved, r);
    }
    e.sites.push_back(std::move(site));
  }
  if (row.rule.kind != RuleKind::NoIdentity && !any_topic) {
    UnresolvedRow u{slot, {}, row.needle, row.rule, row.framework, r, e.records.size()};
    for (size_t s = first_site; s < e.sites.size(); ++s) u.sites.push_back(s);
    e.unresolved.push_back(std::move(u));
  }
}

QueueNodes finish(Emitter& e) {
  QueueNodes out;
  for (const Pending& p : e.records) {
    if (e.debug)
      linef("[queues] position sites={} first_line={} qname={} file={}", p.lines.size(), p.lines.front(), p.qname,
            e.path);
    tarv_core::Node node{p.id, e.repo, p.confidence, {}};
    node.cells.push_back(anchor::position_cell(e.path, p.lines.front()));
    node.cells.push_back(tarv_code_domain::cells::queue_site_cell(variant_name(p.framework), family_word(p.framework),
                                                                  e.path, p.lines));
    if (auto mt = message_type_at(e.text, p.offsets, e.file_types)) {
      if (e.debug) linef("[queues] msgtype type={} form={} window={} raw={}", mt->type, mt->form, mt->window, mt->raw);
      tarv_core::json::Writer w;
      w.begin_object().key("type").string(mt->type).key("raw").string(mt->raw);
      w.key("form").string(mt->form).key("window").string(mt->window).end_object();
      node.cells.push_back({ct::MESSAGE_TYPE, tarv_core::CellPayload::json(std::move(w).take())});
    }
    out.nodes.push_back(std::move(node));
    out.nav.record(p.id, p.topic, p.qname, e.mode.kind, e.module);
    out.edges.push_back({e.module, p.id, tarv_code_domain::edge_category::CONTAINS, Confidence::Medium, {}});
    for (uint32_t line : p.all_lines) out.anchors.push_back({p.id, line});
  }
  return out;
}

}  // namespace

Emitter::Emitter(std::string_view text_, std::string_view path_, NodeId module_, tarv_core::RepoId repo_,
                 const QueueMode& mode_, const ConstResolver* resolver_, FoldCounters& counters_)
    : text(text_),
      path(path_),
      module(module_),
      repo(repo_),
      mode(mode_),
      resolver(resolver_),
      counters(counters_),
      debug(debug_enabled()),
      guard(path_, text_),
      lines(text_),
      file_types(text_) {}

const std::string& Emitter::lowered() {
  if (!lowered_text) lowered_text = ascii::lower(text);
  return *lowered_text;
}

std::string Emitter::key_of(std::string_view topic, QueueFramework f) {
  return fmt::format("{}:{}", topic, variant_name(f));
}

std::optional<size_t> Emitter::find(std::string_view topic, QueueFramework f) const {
  auto it = index.find(key_of(topic, f));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

bool Emitter::record_site(std::string_view topic, QueueFramework f, Confidence confidence, uint32_t line,
                          size_t offset) {
  std::string key = key_of(topic, f);
  if (auto it = index.find(key); it != index.end()) {
    Pending& p = records[it->second];
    p.all_lines.push_back(line);
    if (p.lines.size() <= 15 && std::find(p.lines.begin(), p.lines.end(), line) == p.lines.end()) {
      p.lines.push_back(line);
      p.offsets.push_back(offset);
    }
    return false;
  }
  Pending p;
  p.topic = std::string(topic);
  p.qname = std::string(mode.id_prefix) + p.topic;
  p.id = NodeId::from_parts("code", repo, mode.kind, p.qname);
  p.lines = {line};
  p.offsets = {offset};
  p.all_lines = {line};
  p.order = records.size();
  p.confidence = confidence;
  p.framework = f;
  index.emplace(std::move(key), records.size());
  records.push_back(std::move(p));
  return true;
}

void Emitter::fired_on(std::string_view needle, const qt::TopicRule& rule, QueueFramework f,
                       std::string_view topic) const {
  if (!debug) return;
  linef("[queues] needle '{}' framework={} gate=ok topic={} file={}", needle, variant_name(f), topic, path);
  if (!needle.empty() && (needle[0] == '@' || needle[0] == '[') &&
      (rule.reads_expressions() || rule.kind == RuleKind::NoIdentity))
    linef("[queues] annotation '{}' topic={} framework={} file={}", needle, topic, variant_name(f), path);
}

void Emitter::push_handlers(const QueueSite& site, size_t record, size_t row) {
  if (!site.slot) return;
  push_row_callbacks(callbacks, records[record].id, handlers_at(text, site.start, site.needle, *site.slot), row);
}

const QueueMode& consumer_mode() {
  static const QueueMode m{consumer_table(), declaration_table(), tarv_code_domain::node_kind::QUEUE_CONSUMER,
                           tarv_code_domain::naming::kQueueConsumerPrefix, "consumer", "queue_consumer"};
  return m;
}

const QueueMode& producer_mode() {
  static const QueueMode m{producer_table(), {}, tarv_code_domain::node_kind::QUEUE_PRODUCER,
                           tarv_code_domain::naming::kQueueProducerPrefix, "producer", "queue_producer"};
  return m;
}

bool is_framework_tag(std::string_view name) {
  return name.starts_with(tarv_code_domain::naming::kUnresolvedTopicPrefix);
}

QueueNodes emit_queue_nodes(std::string_view text, std::string_view path, NodeId module, tarv_core::RepoId repo,
                            const QueueMode& mode, const ConstResolver* resolver, FoldCounters& counters,
                            const RowPresence& present) {
  Emitter e(text, path, module, repo, mode, resolver, counters);
  for (size_t r = 0; r < mode.needles.size(); ++r) scan_row(e, mode.needles[r], r, present);
  if (mode.kind == tarv_code_domain::node_kind::QUEUE_CONSUMER) bind_declared_queues(e);
  place_unresolved(e);
  std::stable_sort(e.records.begin(), e.records.end(), [](const Pending& a, const Pending& b) {
    return std::tie(a.order, a.direct, a.row) < std::tie(b.order, b.direct, b.row);
  });
  auto& cb = e.callbacks;
  if (!std::is_sorted(cb.rows.begin(), cb.rows.end())) {
    std::vector<size_t> order(cb.callbacks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cb.rows[a] < cb.rows[b]; });
    std::vector<ConsumerCallback> sorted;
    for (size_t i : order) sorted.push_back(std::move(cb.callbacks[i]));
    cb.callbacks = std::move(sorted);
  }
  if (!resolver) e.guard.report(mode.tag);
  QueueNodes out = finish(e);
  out.callbacks = std::move(cb.callbacks);
  return out;
}

QueueNodes extract_queue_consumer_nodes(std::string_view text, std::string_view path, NodeId module,
                                        tarv_core::RepoId repo, const RowPresence& present) {
  FoldCounters unused;
  return emit_queue_nodes(text, path, module, repo, consumer_mode(), nullptr, unused, present);
}

QueueNodes extract_queue_producer_nodes(std::string_view text, std::string_view path, NodeId module,
                                        tarv_core::RepoId repo, const RowPresence& present) {
  FoldCounters unused;
  return emit_queue_nodes(text, path, module, repo, producer_mode(), nullptr, unused, present);
}

}  // namespace tarv_code_extractors::queues
