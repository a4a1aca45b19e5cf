// The answers of the staff services' errors: a refusal is told with its own
// status and wording; every other error, also one that wraps a sentinel a
// refusal wraps, is the server's failure.
#include <gtest/gtest.h>

#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "domains/staff/errors.h"

namespace daze::staff {
namespace {

// The error table of this binary, registered once for the process: staff's
// entries, as the assembled server holds them among the others.
class errorTable : public ::testing::Environment {
 public:
  void SetUp() override {
    const problem::Part table[] = {{"staff", refusalAnswers()}};
    ASSERT_FALSE(problem::Register(table));
  }
};

[[maybe_unused]] const ::testing::Environment* const kErrorTable = ::testing::AddGlobalTestEnvironment(new errorTable);

TEST(StaffErrors, RefusalsAnswerWithTheirWording) {
  struct Case {
    Error err;
    int status;
    std::string code, detail;
  } cases[] = {
      {Invalid("unknown claim"), 400, "validation_failed", "unknown claim"},
      {Forbidden("Changing what a person may do needs people:write."), 403, "forbidden",
       "Changing what a person may do needs people:write."},
      {NotFound("employee not found"), 404, "not_found", "employee not found"},
      {Conflict("The office must keep at least one administrator."), 409, "conflict",
       "The office must keep at least one administrator."},
      // A refusal passed on under a prefix keeps its answer.
      {Wrap(NotFound("employee not found"), "save"), 404, "not_found", "employee not found"},
      // Errors no staff service built are the server's own.
      {errors::WithDetail(errors::ErrValidation, "name is required"), 500, "internal_error", ""},
      {errors::ErrNotFound, 500, "internal_error", ""},
      {ErrNoRows, 500, "internal_error", ""},
      {Error::New("connection reset"), 500, "internal_error", ""},
  };
  for (const Case& c : cases) {
    problem::Problem p = problem::FromTagged(c.err);
    EXPECT_EQ(p.status, c.status) << c.err.message();
    EXPECT_EQ(p.code, c.code) << c.err.message();
    if (c.status != 500) {
      EXPECT_EQ(p.detail, c.detail) << c.err.message();
    }
  }
}

TEST(StaffErrors, OnlyTheirOwnAreRefusals) {
  EXPECT_FALSE(IsRefusal(Error()));
  EXPECT_FALSE(IsRefusal(errors::WithDetail(errors::ErrConflict, "x")));
  EXPECT_TRUE(IsRefusal(Conflict("x")));
  EXPECT_TRUE(IsRefusal(Wrap(Forbidden("x"), "save")));
}

}  // namespace
}  // namespace daze::staff
