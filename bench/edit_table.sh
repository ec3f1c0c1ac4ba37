#!/usr/bin/env bash
# Edits a copy of a real tree one step at a time and checks after each step
# that an incremental build gives the graph a cold build of the same state
# gives (graph_digest's lines, byte for byte). The edits follow one another
# on the same copy, so the later ones also check successive edits.
#
#   bench/edit_table.sh <graph_digest> <tree> <go|py|php|rb|rs|java|kt|ts|js|c> [threads]
#
# Prints one line per edit: "<edit> SAME" or "<edit> DIFF", and "(no change)"
# where the edit left the graph as it was. Exits 1 if any edit differs.
set -uo pipefail
BIN=$(realpath "$1")
TREE=$2
LANG_=$3
THREADS=${4:-4}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarv-edit-table-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
D=$WORK/tree
cp -r "$TREE" "$D" || exit 2
failed=0

digest() { "$BIN" "$D" "$THREADS" "$@" 2>/dev/null; }
digest incremental > "$WORK/prev"
check() {
  digest incremental > "$WORK/inc"
  digest > "$WORK/cold"
  local note=""
  cmp -s "$WORK/cold" "$WORK/prev" && note=" (no change)"
  if cmp -s "$WORK/cold" "$WORK/inc"; then echo "$1 SAME$note"; else echo "$1 DIFF$note"; failed=1; fi
  mv "$WORK/cold" "$WORK/prev"
}

# The language names its files' extension.
mapfile -t FILES < <(find "$D" -name "*.$LANG_" -not -path '*/.tarv/*' | sort)
N=${#FILES[@]}
[ "$N" -gt 0 ] || { echo "no .$LANG_ files in $TREE" >&2; exit 2; }
# The first file from place k on (in a fixed spread over the sorted list)
# that still exists and whose text matches `pattern`.
pick() {
  local k=$1 pattern=$2 i c
  for ((i = 0; i < N; i++)); do
    c=${FILES[$(((k * 7919 + i) % N))]}
    [ -f "$c" ] && grep -q -- "$pattern" "$c" && { echo "$c"; return; }
  done
  echo "no file matches: $pattern (the next edit changes nothing)" >&2
  echo /dev/null
}

case $LANG_ in
  go)
    sed -i '0,/^func \([A-Za-z_][A-Za-z0-9_]*\)(/s//func \1(extraArg int, /' "$(pick 11 '^func [A-Za-z_][A-Za-z0-9_]*(')"; check signature
    sed -i '0,/^func \([A-Za-z_][A-Za-z0-9_]*\)(/s//func \1Renamed(/' "$(pick 13 '^func [A-Za-z_][A-Za-z0-9_]*(')"; check rename
    p=$(pick 17 '^package '); printf '%s\n\nfunc AddedByEdit() int { return helperX() }\n' "$(grep -m1 '^package ' "$p")" > "$(dirname "$p")/zz_added_by_edit.go"; check new-file
    sed -i '0,/^package .*/s//&\n\nimport xyzimp "net\/http"\n\nvar _ = xyzimp.StatusOK/' "$(pick 19 '^package ')"; check import
    printf '\nfunc init() { http.HandleFunc("/edited/route", nil) }\n' >> "$(pick 21 '"net/http"')"; check route
    printf '\nfunc editedClient() { http.Get("http://localhost/api/edited/route") }\n' >> "$(pick 22 '"net/http"')"; check client-route
    printf '\nfunc benchEditedA() int { return 1 }\n' >> "$(pick 23 .)"; check append-function
    sed -i '0,/return/s//return  /' "$(pick 29 return)"; check body
    m=$(find "$D" -name go.mod | sort | head -5 | tail -1); [ -n "$m" ] && { printf '\nrequire example.com/added/by/edit v1.2.3\n' >> "$m"; check manifest; }
    ;;
  py)
    sed -i '0,/^def \([A-Za-z_][A-Za-z0-9_]*\)(/s//def \1(extra_arg, /' "$(pick 11 '^def [A-Za-z_]')"; check signature
    sed -i '0,/^def \([A-Za-z_][A-Za-z0-9_]*\)(/s//def \1_renamed(/' "$(pick 13 '^def [A-Za-z_]')"; check rename
    printf 'import os\n\n\ndef added_by_edit():\n    return helper_x()\n' > "$(dirname "$(pick 17 .)")/zz_added_by_edit.py"; check new-file
    sed -i '1s/^/import json as xyzimp\n/' "$(pick 19 .)"; check import
    printf '\n@app.route("/edited/route")\ndef edited_route():\n    return 1\n' >> "$(pick 21 .)"; check route
    printf '\n\ndef edited_client():\n    import requests\n    return requests.get("http://localhost/api/edited/route")\n' >> "$(pick 22 .)"; check client-route
    printf '\ndef bench_edited_a():\n    return 1\n' >> "$(pick 23 .)"; check append-function
    sed -i '0,/return/s//return  /' "$(pick 29 return)"; check body
    ;;
  php)
    # shellcheck disable=SC2016 # a PHP variable, not a shell one
    sed -i '0,/function \([A-Za-z_][A-Za-z0-9_]*\)(/s//function \1($extraArg, /' "$(pick 11 'function [A-Za-z_]')"; check signature
    sed -i '0,/function \([A-Za-z_][A-Za-z0-9_]*\)(/s//function \1Renamed(/' "$(pick 13 'function [A-Za-z_]')"; check rename
    printf '<?php\nfunction added_by_edit() { return helper_x(); }\n' > "$(dirname "$(pick 17 .)")/zz_added_by_edit.php"; check new-file
    sed -i '0,/<?php/s//<?php\nuse Some\\Xyz\\Imported;/' "$(pick 19 '<?php')"; check import
    printf '\nRoute::get("/edited/route", "EditedController@index");\n' >> "$(pick 21 .)"; check route
    printf '\nfunction bench_edited_a() { return 1; }\n' >> "$(pick 23 .)"; check append-function
    sed -i '0,/return/s//return  /' "$(pick 29 return)"; check body
    ;;
  rb)
    sed -i '0,/^\( *\)def \([A-Za-z_][A-Za-z0-9_]*\)(/s//\1def \2(extra_arg, /' "$(pick 11 '^ *def [A-Za-z_][A-Za-z0-9_]*(')"; check signature
    sed -i '0,/^\( *\)def \([A-Za-z_][A-Za-z0-9_]*\)/s//\1def \2_renamed/' "$(pick 13 '^ *def [A-Za-z_]')"; check rename
    printf 'require "json"\n\ndef added_by_edit\n  helper_x\nend\n' > "$(dirname "$(pick 17 .)")/zz_added_by_edit.rb"; check new-file
    sed -i '1s/^/require "xyz_imported"\n/' "$(pick 19 .)"; check import
    printf '\nget "/edited/route" do\n  1\nend\n' >> "$(pick 21 .)"; check route
    printf '\ndef bench_edited_a\n  1\nend\n' >> "$(pick 23 .)"; check append-function
    sed -i '0,/end/s//end /' "$(pick 29 end)"; check body
    ;;
  rs)
    sed -i '0,/fn \([a-z_][a-z0-9_]*\)(/s//fn \1(extra_arg: u8, /' "$(pick 11 'fn [a-z_][a-z0-9_]*(')"; check signature
    sed -i '0,/fn \([a-z_][a-z0-9_]*\)(/s//fn \1_renamed(/' "$(pick 13 'fn [a-z_][a-z0-9_]*(')"; check rename
    printf 'use std::fmt;\n\npub fn added_by_edit() -> u8 { helper_x() }\n' > "$(dirname "$(pick 17 .)")/zz_added_by_edit.rs"; check new-file
    sed -i '1s/^/use xyz_imported::Thing;\n/' "$(pick 19 .)"; check import
    printf '\n#[get("/edited/route")]\nasync fn edited_route() -> u8 { 1 }\n' >> "$(pick 21 .)"; check route
    printf '\nfn bench_edited_a() -> u8 { 1 }\n' >> "$(pick 23 .)"; check append-function
    sed -i '0,/return/s//return  /' "$(pick 29 return)"; check body
    ;;
  java)
    sig='\(public\|private\|protected\) \([A-Za-z<>]*\) \([a-z][A-Za-z0-9_]*\)('
    sed -i "0,/$sig/s//\\1 \\2 \\3(int extraArg, /" "$(pick 11 'p[a-z]* [A-Za-z<>]* [a-z][A-Za-z0-9_]*(')"; check signature
    sed -i "0,/$sig/s//\\1 \\2 \\3Renamed(/" "$(pick 13 'p[a-z]* [A-Za-z<>]* [a-z][A-Za-z0-9_]*(')"; check rename
    p=$(pick 17 '^package '); printf '%s\n\npublic class ZzAddedByEdit {\n  int addedByEdit() { return helperX(); }\n}\n' "$(grep -m1 '^package ' "$p")" > "$(dirname "$p")/ZzAddedByEdit.java"; check new-file
    sed -i '0,/^import /s//import java.util.concurrent.XyzImported;\nimport /' "$(pick 19 '^import ')"; check import
    sed -i '0,/{/s//{ @GetMapping("\/edited\/route") public String editedRoute() { return "x"; }/' "$(pick 21 '{')"; check route
    sed -i '0,/{/s//{ void benchEditedA() { helperY(); }/' "$(pick 23 '{')"; check append-function
    sed -i '0,/return/s//return  /' "$(pick 29 return)"; check body
    ;;
  ts | js)
    # The same edits in both; TypeScript's carry type annotations.
    t=""; [ "$LANG_" = ts ] && t=": number"
    sed -i "0,/function \([A-Za-z_\$][A-Za-z0-9_\$]*\)(/s//function \1(extraArg$t, /" "$(pick 11 'function [A-Za-z_$][A-Za-z0-9_$]*(')"; check signature
    sed -i '0,/function \([A-Za-z_$][A-Za-z0-9_$]*\)(/s//function \1Renamed(/' "$(pick 13 'function [A-Za-z_$][A-Za-z0-9_$]*(')"; check rename
    printf 'import { helperX } from "./helper_x";\n\nexport function addedByEdit()%s { return helperX(); }\n' "$t" > "$(dirname "$(pick 17 .)")/zz_added_by_edit.$LANG_"; check new-file
    sed -i '1s/^/import * as xyzimp from "xyz-imported";\n/' "$(pick 19 .)"; check import
    printf '\napp.get("/edited/route", (req, res) => res.send("x"));\n' >> "$(pick 21 .)"; check route
    printf '\nexport function editedClient() { return fetch("http://localhost/api/edited/route"); }\n' >> "$(pick 22 .)"; check client-route
    printf '\nexport function benchEditedA()%s { return 1; }\n' "$t" >> "$(pick 23 .)"; check append-function
    sed -i '0,/return/s//return  /' "$(pick 29 return)"; check body
    ;;
  kt)
    sed -i '0,/fun \([A-Za-z_][A-Za-z0-9_]*\)(/s//fun \1(extraArg: Int, /' "$(pick 11 'fun [A-Za-z_][A-Za-z0-9_]*(')"; check signature
    sed -i '0,/fun \([A-Za-z_][A-Za-z0-9_]*\)(/s//fun \1Renamed(/' "$(pick 13 'fun [A-Za-z_][A-Za-z0-9_]*(')"; check rename
    p=$(pick 17 '^package '); printf '%s\n\nfun addedByEdit(): Int = helperX()\n' "$(grep -m1 '^package ' "$p")" > "$(dirname "$p")/ZzAddedByEdit.kt"; check new-file
    sed -i '0,/^import /s//import kotlin.collections.XyzImported\nimport /' "$(pick 19 '^import ')"; check import
    printf '\nfun Application.editedModule() {\n  routing {\n    get("/edited/route") { call.respondText("x") }\n  }\n}\n' >> "$(pick 21 .)"; check route
    printf '\nfun editedClient(restTemplate: RestTemplate) = restTemplate.getForObject("http://localhost/api/edited/route", String::class.java)\n' >> "$(pick 22 .)"; check client-route
    printf '\nfun benchEditedA(): Int = 1\n' >> "$(pick 23 .)"; check append-function
    sed -i '0,/return/s//return  /' "$(pick 29 return)"; check body
    ;;
  c)
    mapfile -t HEADERS < <(find "$D" -name '*.h' -not -path '*/.tarv/*' | sort)
    h=""
    for c in "${HEADERS[@]}"; do grep -q '^[a-z].*(.*);' "$c" && { h=$c; break; }; done
    if [ -n "$h" ]; then
      printf '\nextern int added_by_edit (int x);\n' >> "$h"; check header-add
      sed -i '0,/^\([a-z_ ]*\) \([a-z_][a-z0-9_]*\) (/s//\1 \2 (int extra_arg, /' "$h"; check header-signature
    fi
    sed -i '0,/^#include/s//#include "xyz_added.h"\n#include/' "$(pick 19 '^#include')"; check include
    sed -i '0,/^\([a-z_][a-z0-9_]*\) *(/s//\1_renamed (/' "$(pick 13 '^[a-z_][a-z0-9_]* *(')"; check rename
    printf '\nint added_by_edit (int x) { return twice (x); }\n' >> "$(pick 23 .)"; check append-function
    sed -i '0,/return/s//return  /' "$(pick 29 return)"; check body
    ;;
  *) echo "unknown language: $LANG_" >&2; exit 2 ;;
esac
rm -f "$(pick 31 .)"; check delete
mkdir -p "$D/.tarv"
printf 'version = 1\n[constants]\nAPI = "/v2"\n' > "$D/.tarv/overlay.toml"; check overlay-constant
printf 'version = 1\n[constants]\nAPI = "/v3"\n' > "$D/.tarv/overlay.toml"; check overlay-constant-changed
exit $failed
