// The precompiled header of the benchmarks: the libraries' one and Google
// Benchmark.
#pragma once
#include "pch.h"

#include <benchmark/benchmark.h>
