// What the content tests share (internal to these tests).
#pragma once

#include <string>

namespace daze::apigen::test {
namespace {

const std::string kZero = "00000000-0000-0000-0000-000000000000";

}  // namespace
}  // namespace daze::apigen::test
