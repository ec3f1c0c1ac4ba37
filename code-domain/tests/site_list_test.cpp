#include "code-domain/src/site_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarv_code_domain {
namespace {

using Q = CallQualifier;

const std::vector<CallSite> kSites{
    {NodeId(1), Q::Bare{"f"}, 2},
    {NodeId(1), Q::SelfMethod{"a_method_name_longer_than_a_short_string"}, 3},
    {NodeId(2), Q::SuperMethod{""}, 4},
    {NodeId(2), Q::Attribute{"os", "getenv"}, 5},
    {NodeId(3), Q::ComplexReceiver{"this.repository.inner", "findAllByName"}, 6},
    {NodeId(4), Q::Attribute{"", ""}, 0},
};

std::vector<CallSite> sites_of(const SiteList& list) {
  std::vector<CallSite> out;
  for (const SiteList::View v : list) out.push_back(v.site());
  return out;
}

TEST(SiteList, KeepsEverySiteAndItsOrder) {
  const SiteList list(kSites);
  ASSERT_EQ(list.size(), kSites.size());
  EXPECT_EQ(sites_of(list), kSites);
  EXPECT_EQ(list.to_vector(), kSites);
  for (size_t i = 0; i < kSites.size(); ++i) {
    const SiteList::View v = list[i];
    EXPECT_EQ(v.site(), kSites[i]) << i;
    EXPECT_EQ(v.name(), kSites[i].qualifier.name()) << i;
    EXPECT_EQ(v.kind, kSites[i].qualifier.index()) << i;
  }
  // Bare "f" has one text; Attribute's are its base, then its name.
  EXPECT_FALSE(list[0].two_texts());
  EXPECT_EQ(list[3].first, "os");
  EXPECT_EQ(list[3].second, "getenv");
  EXPECT_EQ(list.back().site(), kSites.back());
  EXPECT_TRUE(SiteList().empty());
  EXPECT_EQ(SiteList().begin(), SiteList().end());
}

// However the sites were added (one by one, as blocks, joined, in parts
// with empty ones between), the list reads the same, and lists holding the
// same sites are equal.
TEST(SiteList, BlocksJoinInOrder) {
  const std::span<const CallSite> all(kSites);
  SiteList by_one;
  for (const CallSite& s : kSites) by_one.push_back(s);

  SiteList joined;
  joined.reserve(2, 0);  // a reserved block left empty is read past
  SiteList tail(all.subspan(2));
  joined.append(all.subspan(0, 2));
  joined.append(std::move(tail));
  EXPECT_TRUE(tail.empty());

  SiteList parted;
  parted.open_parts(4);
  parted.put_part(3, SiteList(all.subspan(3)));
  parted.put_part(0, SiteList(all.subspan(0, 3)));
  parted.put_part(1, SiteList());
  parted.close_parts();

  for (const SiteList* list : {&by_one, &joined, &parted}) {
    EXPECT_EQ(sites_of(*list), kSites);
    EXPECT_EQ(*list, SiteList(kSites));
    for (size_t i = 0; i < kSites.size(); ++i) {
      EXPECT_EQ((*list)[i].site(), kSites[i]) << i;
      EXPECT_EQ((*list->iterator_at(i)).site(), kSites[i]) << i;
    }
    EXPECT_EQ(list->iterator_at(kSites.size()), list->end());
  }
  EXPECT_NE(by_one, SiteList(all.subspan(1)));
  SiteList other(kSites);
  other.callers(0)[5] = NodeId(40);
  EXPECT_NE(other, by_one);
  EXPECT_EQ(other[5].from, NodeId(40));
}

// Truncating keeps the first sites, across and within blocks, and the list
// grows again from there.
TEST(SiteList, TruncateKeepsTheFirstSites) {
  const std::span<const CallSite> all(kSites);
  for (size_t n = 0; n <= kSites.size(); ++n) {
    SiteList list(all.subspan(0, 2));
    list.append(all.subspan(2));
    list.truncate(n);
    EXPECT_EQ(list, SiteList(all.subspan(0, n))) << n;
    list.push_back(kSites[1]);
    EXPECT_EQ(list.back().site(), kSites[1]) << n;
    EXPECT_EQ(list.size(), n + 1) << n;
    EXPECT_EQ(list[n].first, kSites[1].qualifier.name()) << n;
  }
}

// A site read from the list itself can be added to it again: its texts are
// copied before the block they lie in grows.
TEST(SiteList, AddsItsOwnSitesAgain) {
  SiteList list;
  list.push_back(kSites[1]);
  list.push_back(kSites[4]);
  for (int round = 0; round < 8; ++round) {
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) list.push_back(list[i]);
  }
  ASSERT_EQ(list.size(), 512u);
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].site(), kSites[i % 2 == 0 ? 1 : 4]) << i;
  std::vector<CallSite> taken = list.take();
  EXPECT_EQ(taken.size(), 512u);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace tarv_code_domain
