#pragma once
// Routes registered by string in JVM routing DSLs, found by scanning the raw
// text of a file: bare verb calls followed by a block (Ktor's get("/x") { }),
// upper-case verb methods (WebFlux router functions' .GET("/x", h)) and
// lower-case verb methods followed by a handler argument (Javalin's
// app.get("/x", h)). Plain substring searches: comments and strings are read
// too, which is what the callers want from a cheap, grammar-free scan.
#include <string_view>
#include <vector>

namespace tarv_code_domain::jvm_route_scan {

enum class Table : unsigned char {
  VerbBlock,    // get(" ... ") {   not preceded by a letter, digit, '.' or '_'
  UpperMethod,  // .GET(" ... ")
  LowerMethod,  // .get(" ... ") ,
};

struct Hit {
  std::string_view verb;     // static upper-case text
  std::string_view literal;  // as written between the quotes, escapes kept
  bool operator==(const Hit&) const = default;
};

// Hits of one table: per verb in the order GET, POST, PUT, PATCH, DELETE,
// HEAD, OPTIONS, then in text order. Only literals that start with '/'.
std::vector<Hit> hits(std::string_view text, Table table);

}  // namespace tarv_code_domain::jvm_route_scan
