#pragma once
// The steps of the TypeScript parser, in the order the entry (parse.cpp)
// runs them on one file: the MODULE node and the TypeORM import scan, the
// walk of every top-level statement (which calls the enum, constant, class
// and call-walk steps), the counter lines, the HTTP receiver gate and its
// report, then the resolution inside the file and the assembly of the parse
// record.
#include "code-domain/src/file_parse.h"
#include "parsers/code/typescript/src/acc.h"
#include "parsers/code/typescript/src/file_ctx.h"

namespace tarv_parser_typescript {

// One statement of the file; `place` is where it stands (the root, or an
// export statement).
void visit_top(Node node, Place place, const FileCtx& file, Acc& acc);

// Drops unresolved candidates whose receiver is a class field of a known,
// non-HTTP-client type, then reports how the survivors got their URLs.
void gate_non_http_receivers(Acc& acc);
// Drops the candidates whose first argument is no URL: a text with a space
// in it, or a bare word passed to a receiver that is not an HTTP client
// (`app.get('trust proxy fn')`, `Dimensions.get('window')`); and the calls
// on a receiver named as a router or an app (`this.router.get('/users', h)`),
// which register routes.
void drop_non_url_arguments(Acc& acc);
void report_endpoint_args(const Acc& acc);

// Same-file calls, method references, URL-prefix builders, enum-member
// reads, injection confirmation and client endpoints; then the record.
tarv_code_domain::FileParse resolve_intra_file(Acc acc);

}  // namespace tarv_parser_typescript
