#include <string>

#include <gtest/gtest.h>

#include "code-domain/src/call_archive.h"

namespace tarv_code_domain {
namespace call_archive_test {

using tarv_core::ArchiveValidator;
using tarv_core::ArchiveView;
using tarv_core::ArchiveWriter;

const std::vector<CallSite> kSites{
    {NodeId(1), CallQualifier::Bare{"f"}, 2},
    {NodeId(1), CallQualifier::SelfMethod{"a-longer-method"}, 3},
    {NodeId(2), CallQualifier::SuperMethod{""}, 4},
    {NodeId(2), CallQualifier::Attribute{"os", "getenv"}, 5},
    {NodeId(3), CallQualifier::ComplexReceiver{"this.repository.inner", "findAllByName"}, 6},
};
const std::vector<UnresolvedRef> kRefs{
    {NodeId(4), NodeId(9), CallQualifier::Attribute{"base.module", "BaseClass"}, 20, 7},
    {NodeId(5), NodeId(9), CallQualifier::Bare{"Iface"}, 32, 8},
};

std::string section(size_t* root) {
  ArchiveWriter w;
  size_t sites = archive_call_sites(w, kSites);
  size_t refs = archive_unresolved_refs(w, kRefs);
  size_t none = archive_call_sites(w, std::span<const CallSite>());
  w.pad_to(8);
  *root = w.alloc(24);
  w.set_list(*root, sites, kSites.size());
  w.set_list(*root + 8, refs, kRefs.size());
  w.set_list(*root + 16, none, 0);
  EXPECT_TRUE(w.ok()) << w.error();
  return w.take();
}

bool validate(const std::string& buf, size_t root) {
  ArchiveValidator v(buf, root);
  return validate_call_sites(v, root) && validate_unresolved_refs(v, root + 8) && validate_call_sites(v, root + 16);
}

TEST(CallArchiveTest, LayoutAndRoundTrip) {
  size_t root;
  const std::string buf = section(&root);
  ASSERT_TRUE(validate(buf, root));
  ArchiveView a(buf);
  EXPECT_EQ(archive_read_call_sites(a, root), kSites);
  EXPECT_EQ(archive_read_unresolved_refs(a, root + 8), kRefs);
  EXPECT_TRUE(archive_read_call_sites(a, root + 16).empty());
  EXPECT_EQ(a.list(root + 16).first % 8, 0u);
  // The first call site: from, qualifier (variant 0, "f" inline, second text zero), line.
  const size_t at = a.list(root).first;
  EXPECT_EQ(at % 8, 0u);
  std::string rec = buf.substr(at, 32);
  EXPECT_EQ(rec.substr(0, 8), std::string("\x01\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(rec.substr(8, 4), std::string(4, '\0'));
  EXPECT_EQ(rec.substr(12, 8), std::string("f\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(rec.substr(20, 8), std::string(8, '\0'));
  EXPECT_EQ(rec.substr(28, 4), std::string("\x02\0\0\0", 4));
  // The unresolved ref's trailing word is zero.
  const size_t ref = a.list(root + 8).first;
  EXPECT_EQ(buf.substr(ref + 44, 4), std::string(4, '\0'));
  EXPECT_EQ(a.u32(ref + 36), 20u);
}

// A compact list is archived to the same bytes as the records it holds, and
// read back from them, texts viewed in place.
TEST(CallArchiveTest, CompactListArchivesTheSameBytes) {
  ArchiveWriter from_records, from_list;
  const size_t a = archive_call_sites(from_records, kSites);
  SiteList list{kSites[0], kSites[1]};
  list.append(std::span<const CallSite>(kSites).subspan(2));
  const size_t b = archive_call_sites(from_list, list);
  EXPECT_EQ(a, b);
  ASSERT_TRUE(from_records.ok() && from_list.ok());
  const std::string bytes = from_list.take();
  EXPECT_EQ(from_records.take(), bytes);
  ArchiveView view(bytes);
  for (size_t i = 0; i < kSites.size(); ++i)
    EXPECT_EQ(archived_site(view, b + i * kArchivedCallSiteSize).site(), kSites[i]) << i;
}

TEST(CallArchiveTest, RejectsBadQualifiersAndTexts) {
  size_t root;
  const std::string good = section(&root);
  ArchiveView a(good);
  const size_t site0 = a.list(root).first;
  const size_t site1 = site0 + 32;  // its first text is out of line
  const size_t ref0 = a.list(root + 8).first;
  auto patch8 = [&](size_t at, uint8_t v) {
    std::string b = good;
    b[at] = static_cast<char>(v);
    return b;
  };
  struct Case {
    const char* what;
    std::string buf;
  } cases[] = {
      {"call site qualifier 5", patch8(site0 + 8, 5)},
      {"reference qualifier 255", patch8(ref0 + 16, 255)},
      {"inline text not UTF-8", patch8(site0 + 12, 0xC3)},
      {"out-of-line length 8", patch8(site1 + 12, 0x88)},
      {"out-of-line text moved onto claimed bytes", patch8(site1 + 16, 0x40)},
      {"misaligned list", patch8(root, static_cast<uint8_t>(good[root] + 4))},
  };
  for (const auto& c : cases) EXPECT_FALSE(validate(c.buf, root)) << c.what;
  // A one-text variant turned Attribute reads its (zero, inline) second text as NULs: valid.
  EXPECT_TRUE(validate(patch8(site0 + 8, 3), root));
}

}  // namespace call_archive_test
}  // namespace tarv_code_domain
