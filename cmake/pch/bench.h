// The library headers' common set and Google Benchmark, compiled once per
// tree and reused by every benchmark.
#pragma once
#include <benchmark/benchmark.h>

#include "cmake/pch/lib.h"
