#pragma once
// Page flow: how the front ends are wired. Client routes become pages with
// their handlers, redirects and inbound navigation; navigation references no
// route took become dead links (unless a server route serves them), each
// with the catch-all page that would absorb it; pages nothing reaches are
// listed as unlinked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/src/merged.h"

namespace tarv_engine::pages {

using tarv_graph::merged::MergedGraph;

struct PageRecord {
  std::string path;
  std::string route_qname;
  std::optional<std::string> handler;
  std::optional<std::string> handler_file;
  std::optional<int64_t> handler_line;
  std::optional<std::string> redirect_to;
  bool catchall = false;
  uint64_t inbound_links = 0;
};

struct NavLinkRecord {
  std::string from_qname;
  std::optional<std::string> from_file;
  std::optional<int64_t> from_line;
  std::string to_path;
  std::string confidence;
};

struct DeadLink {
  std::string from_qname;
  std::optional<std::string> from_file;
  std::optional<int64_t> from_line;
  std::string link;
  std::optional<std::string> absorbed_by;
};

struct PageFlow {
  std::vector<PageRecord> pages;
  std::vector<NavLinkRecord> links;
  std::vector<DeadLink> dead;
  std::vector<std::string> unlinked;

  // "[pages] surface={} repos={} pages={} links={} dead={} unlinked={}".
  std::string marker(std::string_view surface, uint64_t repos) const;
};

// A single path segment that takes every path: "*", "**", "[...name]",
// "[[...name]]", ":name*" or ":name+".
bool is_root_catchall(std::string_view path);

PageFlow page_flow(const MergedGraph& graph);
std::string page_flow_json(const PageFlow& flow);

}  // namespace tarv_engine::pages
