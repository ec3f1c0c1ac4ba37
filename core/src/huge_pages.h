#pragma once
// Advice for large blocks of memory made at once: asking for transparent huge
// pages before the pages are first written makes a block of tens of
// megabytes cost tens of page faults rather than thousands. Only advice;
// nothing changes where the system does not take it. Beside it, handing the
// heap's free pages back to the system.
#include <cstddef>
#include <vector>

namespace tarv_core::huge_pages {

// Whether `give_back_free_pages` does anything: the heap is glibc's, and
// not AddressSanitizer's (whose heap leaves glibc's arenas unused, and
// trimming them faults).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kGivesBack = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kGivesBack = false;
#elif defined(__GLIBC__)
inline constexpr bool kGivesBack = true;
#else
inline constexpr bool kGivesBack = false;
#endif
#elif defined(__GLIBC__)
inline constexpr bool kGivesBack = true;
#else
inline constexpr bool kGivesBack = false;
#endif

// Hands the heap's free pages back to the system (malloc_trim), where
// `kGivesBack`.
void give_back_free_pages();

// Asks for huge pages under the whole 2 MiB pages of [p, p + bytes).
void prefer_huge_pages(const void* p, size_t bytes);

// Room for `n` values in an empty vector about to be filled, under huge
// pages where they are given. Room never written stays unbacked.
template <typename T>
void reserve_on_huge_pages(std::vector<T>& v, size_t n) {
  v.reserve(n);
  prefer_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// A vector of `n` values made at once, under huge pages where they are given.
template <typename T>
void resize_on_huge_pages(std::vector<T>& v, size_t n) {
  reserve_on_huge_pages(v, n);
  v.resize(n);
}

}  // namespace tarv_core::huge_pages
