// The planner's API reference reads the contract this binary carries, as the
// assembly registers it once for the process (here once, in the environment).
#include <gtest/gtest.h>

#include "api/apigen/swagger.h"
#include "domains/imports/importagent/importagent.h"

namespace daze::importagent {
namespace {

class contractEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_FALSE(RegisterContract(apigen::GetSwagger)); }
};

[[maybe_unused]] const ::testing::Environment* const kContract = ::testing::AddGlobalTestEnvironment(new contractEnvironment);

}  // namespace
}  // namespace daze::importagent
