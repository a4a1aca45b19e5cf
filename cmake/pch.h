// Headers nearly every translation unit includes; compiled once for every
// library (pch_test.h and pch_bench.h extend it for tests and benchmarks).
#pragma once
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/core/errors.h"
#include "base/core/text.h"
