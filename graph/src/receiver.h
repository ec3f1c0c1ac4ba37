#pragma once
// Receiver typing: binding repo.save(x), this.client.send() or
// (new Parser(src)).parse() to the method of the receiver's type, where the
// type comes from a constructor written in the receiver itself or from the
// declared types the parsers recorded for locals and fields.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "graph/src/lookups.h"
#include "graph/src/types.h"

namespace tarv_graph::calls {

// In TypeScript, JavaScript, Vue and Python files a plain-name receiver that
// is only typed through a field of the enclosing class is believed inside the
// constructor alone: elsewhere the name is as likely a module-level value.
//
// Copies share one node index, built once on first use or by `index`, so
// one gate per thread answers alike and the groups of a build that bind
// over the same nodes read one index; `add` sums another gate's counts into
// this one.
class BareFieldGate {
 public:
  BareFieldGate();
  // The lower-cased extension of the node's file; none without one. The
  // answer stands until the next question about another node.
  const std::optional<std::string>& ext(const std::vector<tarv_core::Node>& nodes, NodeId node);
  bool admits(const RepoGraph& graph, NodeId caller);
  // The node's record in `nodes`; null when it has none.
  const tarv_core::Node* record(const std::vector<tarv_core::Node>& nodes, NodeId node);
  // Builds the node index now rather than on first use. The index is of the
  // nodes it is first built over: they must stay as they are while the gate
  // and its copies are used.
  void index(const std::vector<tarv_core::Node>& nodes);
  void add(const BareFieldGate& other);
  // "[recv] bare field receivers skipped outside constructor: N (ext=py:2,vue:1)".
  std::optional<std::string> marker() const;

  // The lookups a caller's sites share, kept for the last caller and the
  // last home module met: a caller's sites sit next to one another. They
  // point into the graph's tables and hold only while the graph stays as it
  // is, so a copy starts afresh.
  struct Recent {
    Recent() = default;
    Recent(const Recent&) {}
    Recent& operator=(const Recent&) {
      home_known = caller_known = ext_known = false;
      return *this;
    }
    // A table of the caller's, looked up on its first site.
    struct Table {
      bool known = false;
      const tarv_code_domain::TextMap* map = nullptr;
    };
    // Starts on `caller`'s answers, forgetting another caller's.
    void at(NodeId node) {
      if (caller_known && caller == node) return;
      caller_known = true;
      caller = node;
      own_known = false;
      locals.known = fields.known = false;
      receiver_known = false;
      type_text.reset();
    }

    bool home_known = false;
    NodeId home{};
    const types::NameMap* imports = nullptr;  // the home's import bindings
    const types::NameMap* members = nullptr;  // the home's module members
    bool caller_known = false;
    NodeId caller{};
    bool own_known = false;
    const types::NameMap* own = nullptr;  // the caller's own import bindings
    Table locals;  // the caller's local types
    Table fields;  // those of the type enclosing the caller
    // The caller's receiver whose recorded type text was last looked up,
    // whether it was written as a complex receiver, and the text found.
    bool receiver_known = false;
    bool receiver_complex = false;
    std::string_view receiver;
    std::optional<std::string_view> receiver_text;
    // The type the last receiver type text (a view of its table's text)
    // named from `home`.
    std::optional<std::string_view> type_text;
    std::optional<NodeId> type;
    bool ext_known = false;
    NodeId ext_of{};
    std::optional<std::string> ext;
  };
  Recent& recent() { return recent_; }

 private:
  class NodeIndex;

  std::map<std::string, uint64_t> skipped_;
  std::shared_ptr<NodeIndex> index_;
  Recent recent_;
};

// Calls whose receiver is a constructor expression, by outcome and file extension.
struct ConstructedReceivers {
  uint64_t bound = 0;
  uint64_t unbound = 0;
  std::map<std::string, uint64_t> by_ext;
  void add(const ConstructedReceivers& other);
  // "[recv] constructed receivers: bound=N unbound=N (ext=java:1)".
  std::optional<std::string> marker() const;
};

// The method an Attribute or ComplexReceiver call reaches through the type
// of its receiver; `names` answers the repository-wide unique names.
// `typed` is set when the type came from a declared type rather than from a
// constructor expression (the calls the "[recv]" totals count).
std::optional<NodeId> resolve_via_receiver_type(const RepoGraph& graph, const tarv_code_domain::CallSite& site,
                                                NodeId home, BareFieldGate& gate, ConstructedReceivers& constructed,
                                                GlobalNames& names, bool& typed);

// Java, Kotlin, C#, Scala and Ruby name a type nested in an enclosing type
// by its simple name alone; elsewhere nesting says nothing of what a name
// means.
bool nests_types(std::string_view ext);

// The type a JVM type text written with its package path names
// (`com.acme.Repo`, a nested `com.acme.Repo.Entry`): the class that package
// holds, or none when no package of the repository holds it. None, and
// `is_path` false, for a text that is no such path.
std::optional<NodeId> package_path_type(const RepoGraph& graph, std::string_view text, GlobalNames& names,
                                        bool& is_path);

// The type-like node that `type` declares under `name`, as its child.
std::optional<NodeId> nested_child(const RepoGraph& graph, NodeId type, std::string_view name);

// The type named `name` that a type enclosing `from` declares, the
// innermost first, as those languages scope it. The walk is bounded by the
// parent table, so a cycle in it ends the walk.
std::optional<NodeId> nested_type(const RepoGraph& graph, NodeId from, std::string_view name);

// A Python local recorded as "make()" (or "mod.make()", "Factory.create()"),
// the value a call returns: the class the function's return annotation
// names where the function is written (one class, `Optional`, quotes and a
// `| None` taken off, a generic as its class), or the class the call makes.
// The function is the one `caller` or its module `home` imports or
// declares under that name. None for any other text or where unsure.
std::optional<NodeId> call_result_type(const RepoGraph& graph, NodeId caller, NodeId home, std::string_view text);

// The type a constructor expression `new T(...)` makes, T as `name`: the
// type-like node its import binding (`imports`) or the home module's member
// (`members`) names, else the nearest type of that name.
std::optional<NodeId> constructed_receiver_type(const RepoGraph& graph, NodeId home, std::string_view name,
                                                const types::NameMap* imports, const types::NameMap* members,
                                                GlobalNames& names);
// The type a receiver's recorded type text names from `caller` in `home`:
// with `nests`, a type nested in one enclosing the caller; else the one the
// text's import binding (`imports`) gives, the home module's member
// (`members`), or the nearest declaration of that name.
std::optional<NodeId> named_receiver_type(const RepoGraph& graph, NodeId caller, NodeId home, std::string_view text,
                                          const types::NameMap* imports, const types::NameMap* members,
                                          GlobalNames& names, bool nests);
// The type of the module-level instance `name` of the Python module `home`:
// the one it makes (`registry = Registry()`), or the one it imports from a
// module that makes it, along modules handing it on. None for a name the
// module binds to a declaration, or types no instance of.
std::optional<NodeId> module_value_type(const RepoGraph& graph, NodeId home, std::string_view name,
                                        GlobalNames& names);
// The declared type of the receiver of an Attribute or ComplexReceiver call.
std::optional<std::string> receiver_type(const RepoGraph& graph, const tarv_code_domain::CallSite& site);
// The declared type of field `field` of the type enclosing `node`.
std::optional<std::string> field_type(const RepoGraph& graph, NodeId node, std::string_view field);
// The recorded type of local `name` in `scope`, possibly empty.
std::optional<std::string> local_type(const RepoGraph& graph, NodeId scope, std::string_view name);
// The method `name` of a type (its type members, else its interface members).
std::optional<NodeId> type_method(const RepoGraph& graph, NodeId type, std::string_view name);
// The method a call on an object of `type` reaches by `name`: its
// `type_method`, unless that is an extension the type declares among its
// members (Kotlin's `fun Other.m()` in a class body), which is called on its
// own receiver type, never on the declaring class's.
std::optional<NodeId> receiver_member(const RepoGraph& graph, NodeId type, std::string_view name);
// The position just past the bracket closing the one at `start`; quotes skip.
std::optional<size_t> balanced_end(std::string_view text, size_t start, char open, char close);
// The type name T of a receiver written "new T(...)" (or "(new T)"); none otherwise.
std::optional<std::string_view> constructed_type(std::string_view receiver);
// A receiver written as a plain call of a (dotted) name, `User()` or
// `models.User(name)`: the last name. Python constructs objects so; the
// binder takes it as a constructed receiver only when the name is a class.
std::optional<std::string_view> called_name(std::string_view receiver);

}  // namespace tarv_graph::calls
