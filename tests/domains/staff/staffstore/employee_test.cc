// Tests of the employee statements on a real database: version tokens, who is active,
// deleted rows, upserts, names and order, administrators under the office lock, photos.
#include <thread>

#include "../../login/fixture.h"
#include "api/auth/sql/queries.h"
#include "directory/partyrecords/sql/queries.h"
#include "domains/parties/partystore/sql/queries.h"
#include "domains/staff/staffstore/sql/queries.h"
#include "domains/staff/staffstore/staffstore.h"

namespace daze::querytest {
namespace {

// The employee statements are the staff store's and sign-in's, the staff person's and its contact details' those of the
// party store and the party records; all on the fixture's pool.
class EmployeeTest : public QueriesTest {
 protected:
  auth::sql::Queries authq() { return auth::sql::Queries(*pool_); }
  staffstore::sql::Queries staffq() { return staffstore::sql::Queries(*pool_); }
  partystore::sql::Queries partyq() { return partystore::sql::Queries(*pool_); }
  partyrecords::sql::Queries recordq() { return partyrecords::sql::Queries(*pool_); }
};

TEST_F(EmployeeTest, VersionTokenMustMatchToTheMicrosecond) {
  std::string id = NewEmployee("Huber", "Anna", {}, At(5, 123456));
  auto loaded = staffq().GetEmployee(ctx_, id);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->UpdatedAt, At(5, 123456));

  for (auto off : {std::chrono::microseconds(1), std::chrono::microseconds(-1)}) {
    auto stale = staffq().BumpEmployeeExpected(
        ctx_, {.UpdatedAt = At(6), .UpdatedByID = id, .ID = id, .ExpectedUpdatedAt = loaded->UpdatedAt + off});
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), ErrNoRows);
  }
  auto tx = Begin();
  ASSERT_TRUE(tx);
  auto bumped = staffq().WithTx(*tx).BumpEmployeeExpected(
      ctx_, {.UpdatedAt = At(6), .UpdatedByID = id, .ID = id, .ExpectedUpdatedAt = loaded->UpdatedAt});
  ASSERT_TRUE(bumped.ok()) << bumped.error().message();
  EXPECT_EQ(*bumped, loaded->ContactID);
  ASSERT_FALSE(tx->Commit(ctx_));
  // The same token again is stale now.
  auto again = staffq().BumpEmployeeExpected(
      ctx_, {.UpdatedAt = At(7), .UpdatedByID = id, .ID = id, .ExpectedUpdatedAt = loaded->UpdatedAt});
  EXPECT_EQ(again.error(), ErrNoRows);
}

TEST_F(EmployeeTest, ActiveOnlyWhileAPeriodCoversToday) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> periods;
    bool active;
  } cases[] = {
      {"no period", {}, false},
      {"ended yesterday", {{"current_date - 30", "current_date - 1"}}, false},
      {"starts tomorrow", {{"current_date + 1", "NULL"}}, false},
      {"ends today", {{"current_date - 30", "current_date"}}, true},
      {"starts today, open", {{"current_date", "NULL"}}, true},
      {"past and current", {{"current_date - 90", "current_date - 31"}, {"current_date - 30", "NULL"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = NewEmployee(c.what);
    for (const auto& [from, to] : c.periods) AddPeriod(id, from, to);
    auto view = staffq().GetEmployee(ctx_, id);
    ASSERT_TRUE(view.ok()) << view.error().message();
    EXPECT_EQ(view->IsActive, c.active);
    auto auth = authq().GetEmployeeAuthByID(ctx_, id);
    ASSERT_TRUE(auth.ok()) << auth.error().message();
    EXPECT_EQ(auth->IsActive, c.active);
    EXPECT_EQ(Scalar("SELECT is_active FROM employee_card_view WHERE id = '" + id + "'"), c.active ? "t" : "f");
  }
}

TEST_F(EmployeeTest, DeletedRowsAreLeftAloneAndHidden) {
  std::string boss = NewEmployee("Boss", "B", kAdminClaims);
  std::string id = NewEmployee("Gone", "G", {"people:read"});
  auto contact = staffq().GetEmployee(ctx_, id).value().ContactID;

  ASSERT_FALSE(partyq().DeleteStaffPerson(ctx_, {.ID = id, .DeletedAt = At(20)}));
  ASSERT_FALSE(staffq().DeleteEmployee(ctx_, {.ID = id, .DeletedAt = At(20), .UpdatedByID = boss}));
  // A second delete is silently nothing: the first instant stays.
  ASSERT_FALSE(staffq().DeleteEmployee(ctx_, {.ID = id, .DeletedAt = At(30), .UpdatedByID = boss}));

  EXPECT_EQ(staffq().GetEmployee(ctx_, id).error(), ErrNoRows);
  EXPECT_EQ(staffq().ExistsEmployee(ctx_, id).value_or(-1), 0);
  EXPECT_EQ(staffq().ExistsEmployee(ctx_, boss).value_or(-1), 1);
  EXPECT_EQ(staffq().CountEmployees(ctx_).value_or(-1), 1);
  EXPECT_EQ(staffq().GetEmployeeDisplayName(ctx_, id).error(), ErrNoRows);
  auto auth = authq().GetEmployeeAuthByID(ctx_, id);
  ASSERT_TRUE(auth.ok());
  EXPECT_EQ(auth->DeletedAt, At(20));

  auto up = staffq().UpsertEmployee(ctx_, {.ID = id, .ContactID = contact, .Claims = kAdminClaims, .HourlyRateCents = 1,
                                      .CreatedAt = At(40), .UpdatedAt = At(40)});
  EXPECT_EQ(up.error(), ErrNoRows);
  auto person = partyq().UpsertStaffPerson(ctx_, {.ID = contact, .LastName = "Back", .CreatedAt = At(40), .UpdatedAt = At(40)});
  EXPECT_EQ(person.error(), ErrNoRows);
  EXPECT_EQ(staffq().UpdateEmployeeUILanguage(ctx_, {.UpdatedByID = id, .UiLanguage = "de", .UpdatedAt = At(40)}).error(),
            ErrNoRows);
  EXPECT_EQ(partyq().SetEmployeePhoto(ctx_, {.ID = id, .PhotoSha = "p", .UpdatedAt = At(40)}).error(), ErrNoRows);
  EXPECT_EQ(Scalar("SELECT claims::text FROM employee WHERE id = '" + id + "'"), "{people:read}");
  EXPECT_EQ(Scalar("SELECT updated_at = '" + FormatRFC3339Nano(At(20)) + "'::timestamptz FROM employee WHERE id = '" +
                   id + "'"),
            "t");
  EXPECT_EQ(Scalar("SELECT last_name FROM contact WHERE id = '" + contact + "'"), "Gone");
  EXPECT_EQ(authq().CountAdministrators(ctx_, kAdminClaims).value_or(-1), 1);
}

TEST_F(EmployeeTest, ClaimsUpdateReplacesAndStampsLiveEmployeesOnly) {
  std::string boss = NewEmployee("Boss", "B", kAdminClaims);
  std::string id = NewEmployee("Claims", "C", {"people:read"}, At(1));
  struct Case {
    const char* what;
    std::vector<std::string> claims;
    std::string state;  // "" for success
  } cases[] = {
      {"replaced", {"people:write", "people:read"}, ""},
      {"emptied", {}, ""},
      {"unknown claim", {"people:root"}, "23514"},
  };
  int instant = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++instant;
    auto up = staffq().UpdateEmployeeClaims(ctx_, {.ID = id, .Claims = c.claims, .UpdatedAt = At(instant),
                                                   .UpdatedByID = boss});
    if (!c.state.empty()) {
      EXPECT_EQ(SqlState(up.error()), c.state);
      continue;
    }
    ASSERT_TRUE(up.ok()) << up.error().message();
    EXPECT_EQ(up->ID, id);
    EXPECT_EQ(up->Claims, c.claims);
    auto e = staffq().GetEmployee(ctx_, id).value();
    EXPECT_EQ(e.Claims, c.claims);
    EXPECT_EQ(e.UpdatedAt, At(instant));
    EXPECT_EQ(e.UpdatedByID, boss);
  }

  ASSERT_FALSE(staffq().DeleteEmployee(ctx_, {.ID = id, .DeletedAt = At(20), .UpdatedByID = boss}));
  auto gone = staffq().UpdateEmployeeClaims(ctx_, {.ID = id, .Claims = {"people:read"}, .UpdatedAt = At(30),
                                                   .UpdatedByID = boss});
  EXPECT_EQ(gone.error(), ErrNoRows);
  EXPECT_EQ(Scalar("SELECT claims::text FROM employee WHERE id = '" + id + "'"), "{}");
  EXPECT_EQ(staffq().UpdateEmployeeClaims(ctx_, {.ID = ids::New(), .Claims = {}, .UpdatedAt = At(30), .UpdatedByID = boss})
                .error(),
            ErrNoRows);
}

TEST_F(EmployeeTest, UpsertKeepsContactCreationAndLanguage) {
  std::string id = NewEmployee("Lang", "L", {"people:read"}, At(1));
  auto lang = staffq().UpdateEmployeeUILanguage(ctx_, {.UpdatedByID = id, .UiLanguage = "en", .UpdatedAt = At(2)});
  ASSERT_TRUE(lang.ok()) << lang.error().message();
  EXPECT_EQ(*lang, "en");
  std::string other_contact = ids::New();
  ASSERT_TRUE(partyq().UpsertStaffPerson(ctx_, {.ID = other_contact, .LastName = "X", .CreatedAt = At(3), .UpdatedAt = At(3)}).ok());
  auto up = staffq().UpsertEmployee(ctx_, {.ID = id, .ContactID = other_contact, .Claims = {"people:write"},
                                      .HourlyRateCents = 4500, .CreatedAt = At(9), .UpdatedAt = At(9)});
  ASSERT_TRUE(up.ok()) << up.error().message();
  auto e = staffq().GetEmployee(ctx_, id).value();
  EXPECT_EQ(e.LastName, "Lang");
  EXPECT_EQ(e.CreatedAt, At(1));
  EXPECT_EQ(e.UpdatedAt, At(9));
  EXPECT_EQ(e.HourlyRateCents, 4500);
  EXPECT_EQ(e.Claims, std::vector<std::string>{"people:write"});
  EXPECT_EQ(authq().GetEmployeeAuthByID(ctx_, id).value().UiLanguage, "en");

  auto cleared = staffq().UpdateEmployeeUILanguage(ctx_, {.UpdatedByID = id, .UiLanguage = std::nullopt, .UpdatedAt = At(10)});
  ASSERT_TRUE(cleared.ok()) << cleared.error().message();
  EXPECT_EQ(*cleared, std::nullopt);
  EXPECT_EQ(SqlState(staffq().UpdateEmployeeUILanguage(ctx_, {.UpdatedByID = id, .UiLanguage = "fr", .UpdatedAt = At(11)}).error()),
            "23514");
  EXPECT_EQ(SqlState(staffq().UpsertEmployee(ctx_, {.ID = ids::New(), .ContactID = other_contact, .Claims = {"people:admin"},
                                              .CreatedAt = At(9), .UpdatedAt = At(9)}).error()),
            "23514");
  auto dup = staffq().CreateAuthEmployee(ctx_, {.ID = id, .ContactID = other_contact, .Claims = {}, .CreatedAt = At(9), .UpdatedAt = At(9)});
  EXPECT_EQ(SqlState(dup.error()), "23505");
}

TEST_F(EmployeeTest, NamesAndListOrder) {
  std::string a = NewEmployee("Berger", std::nullopt);
  std::string b = NewEmployee("Berger", "Zoe");
  std::string c = NewEmployee("Aigner", "Max");
  std::string d = NewEmployee("", std::nullopt);
  std::string e = NewEmployee("Berger", "Anna");

  EXPECT_EQ(staffq().GetEmployeeDisplayName(ctx_, a).value(), "Berger");
  EXPECT_EQ(staffq().GetEmployeeDisplayName(ctx_, b).value(), "Zoe Berger");
  EXPECT_EQ(staffq().GetEmployeeDisplayName(ctx_, d).value(), "");

  std::vector<std::string> want = {d, c, e, b, a};
  std::vector<std::string> got;
  for (int offset = 0; offset < 6; offset += 2) {
    auto page = staffq().ListEmployees(ctx_, {.Limit = 2, .Offset = offset});
    ASSERT_TRUE(page.ok()) << page.error().message();
    for (const auto& row : *page) got.push_back(row.ID);
  }
  EXPECT_EQ(got, want);
}

TEST_F(EmployeeTest, AdministratorsAndDevelopmentStandIn) {
  std::string early = NewEmployee("Early", "E", {"people:read"}, At(1));
  std::string admin = NewEmployee("Admin", "A", kAdminClaims, At(5));
  std::string idle_admin = NewEmployee("Idle", "I", kAdminClaims, At(0));
  AddPeriod(early, "current_date - 10", "NULL");
  AddPeriod(admin, "current_date - 10", "NULL");

  auto dev = authq().GetDevEmployeeID(ctx_, kAdminClaims);
  ASSERT_TRUE(dev.ok()) << dev.error().message();
  EXPECT_EQ(*dev, admin);  // the active administrator, though created later
  EXPECT_EQ(authq().CountAdministrators(ctx_, kAdminClaims).value_or(-1), 2);
  EXPECT_EQ(staffq().CountOtherAdministrators(ctx_, {.Claims = kAdminClaims, .ID = admin}).value_or(-1), 1);
  EXPECT_EQ(staffq().CountOtherActiveAdministrators(ctx_, {.Claims = kAdminClaims, .ID = admin}).value_or(-1), 0);
  EXPECT_EQ(staffq().CountOtherActiveAdministrators(ctx_, {.Claims = kAdminClaims, .ID = idle_admin}).value_or(-1), 1);

  ASSERT_FALSE(staffq().DeleteEmployee(ctx_, {.ID = admin, .DeletedAt = At(9)}));
  EXPECT_EQ(authq().GetDevEmployeeID(ctx_, kAdminClaims).value_or("?"), early);
  ASSERT_FALSE(staffq().DeleteEmployee(ctx_, {.ID = early, .DeletedAt = At(9)}));
  EXPECT_EQ(authq().GetDevEmployeeID(ctx_, kAdminClaims).error(), ErrNoRows);
}

// The store's count behind the last-administrator rules: the others, or the
// other active ones, counted only once the office-wide lock is free, so a
// second change waits for the first one's transaction to end.
TEST_F(EmployeeTest, OtherAdministratorsAreCountedUnderTheOfficeLock) {
  std::string admin = NewEmployee("Admin", "A", kAdminClaims, At(5));
  std::string idle_admin = NewEmployee("Idle", "I", kAdminClaims, At(0));
  std::string clerk = NewEmployee("Clerk", "C", {"people:read"}, At(1));
  AddPeriod(admin, "current_date - 10", "NULL");
  AddPeriod(clerk, "current_date - 10", "NULL");
  struct Case {
    std::string id;
    bool active_only;
    int64_t want;
  } cases[] = {
      {admin, false, 1}, {admin, true, 0}, {idle_admin, false, 1}, {idle_admin, true, 1}, {clerk, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + (c.active_only ? " active" : " all"));
    auto n = staffstore::LockAndCountOtherAdministrators(ctx_, *pool_, c.id, kAdminClaims, c.active_only);
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(*n, c.want);
  }

  auto tx = Begin();
  ASSERT_TRUE(tx);
  auto held = staffstore::LockAndCountOtherAdministrators(ctx_, *tx, admin, kAdminClaims, false);
  ASSERT_TRUE(held.ok()) << held.error().message();
  Result<int64_t> waiting = Error::New("not run");
  std::thread other(
      [&] { waiting = staffstore::LockAndCountOtherAdministrators(ctx_, *pool_, idle_admin, kAdminClaims, true); });
  bool blocked = AwaitLockWaiters(1);
  ASSERT_FALSE(staffq().WithTx(*tx).DeleteEmployee(ctx_, {.ID = admin, .DeletedAt = At(9)}));
  Error committed = tx->Commit(ctx_);
  other.join();
  ASSERT_TRUE(blocked) << "the second count did not wait for the lock";
  ASSERT_FALSE(committed) << committed.message();
  ASSERT_TRUE(waiting.ok()) << waiting.error().message();
  EXPECT_EQ(*waiting, 0);  // it counted after the delete committed
}

TEST_F(EmployeeTest, UnclaimedByEmailIsTheSingleMatchWithoutIdentity) {
  std::string a = NewEmployee("A", std::nullopt, {}, At(0), NewContactDetails("Anna@Example.at"));
  std::string b = NewEmployee("B", std::nullopt, {}, At(0), NewContactDetails("  anna@example.at "));
  NewEmployee("C", std::nullopt, {}, At(0), NewContactDetails("other@example.at"));

  EXPECT_EQ(authq().GetUnclaimedEmployeeByEmail(ctx_, "anna@example.at").error(), ErrNoRows);  // two match
  ASSERT_TRUE(authq().CreateIdentity(ctx_, {.ID = ids::New(), .EmployeeID = a, .Issuer = "https://broker",
                                            .Subject = "google:1", .CreatedAt = At(1), .UpdatedAt = At(1)}).ok());
  auto found = authq().GetUnclaimedEmployeeByEmail(ctx_, " ANNA@example.AT");
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->ID, b);
  EXPECT_EQ(authq().GetUnclaimedEmployeeByEmail(ctx_, "nobody@example.at").error(), ErrNoRows);

  auto bound = authq().GetEmployeeByIdentity(ctx_, {.Issuer = "https://broker", .Subject = "google:1"});
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  EXPECT_EQ(bound->ID, a);
  EXPECT_EQ(authq().GetEmployeeByIdentity(ctx_, {.Issuer = "https://broker", .Subject = "GOOGLE:1"}).error(), ErrNoRows);
  EXPECT_EQ(authq().GetEmployeeAuthByID(ctx_, a).value().Email, "Anna@Example.at");
}

TEST_F(EmployeeTest, ProfileFillsOnlyWhatIsEmpty) {
  std::string id = NewEmployee("", "");
  std::string cd = NewContactDetails("");
  ASSERT_FALSE(partyq().FillAuthEmployeeProfile(ctx_, {.AuthFirstName = std::nullopt, .AuthLastName = "Broker",
                                                      .AuthContactDetailsID = cd, .UpdatedAt = At(50), .EmployeeID = id}));
  auto e = staffq().GetEmployee(ctx_, id).value();
  EXPECT_EQ(e.FirstName, "");  // a null first name keeps the empty one
  EXPECT_EQ(e.LastName, "Broker");
  EXPECT_EQ(e.ContactDetailsID, cd);
  std::string contact_stamp = "SELECT updated_at = '" + FormatRFC3339Nano(At(50)) +
                              "'::timestamptz FROM contact WHERE id = '" + e.ContactID + "'";
  EXPECT_EQ(Scalar(contact_stamp), "t");

  ASSERT_FALSE(partyq().FillAuthEmployeeProfile(ctx_, {.AuthFirstName = "Eva", .AuthLastName = "Other",
                                                      .AuthContactDetailsID = NewContactDetails(std::nullopt),
                                                      .UpdatedAt = At(51), .EmployeeID = id}));
  e = staffq().GetEmployee(ctx_, id).value();
  EXPECT_EQ(e.FirstName, "Eva");
  EXPECT_EQ(e.LastName, "Broker");
  EXPECT_EQ(e.ContactDetailsID, cd);

  ASSERT_FALSE(recordq().FillContactDetailsEmail(ctx_, {.AuthEmail = "eva@example.at", .UpdatedAt = At(52), .ContactDetailsID = cd}));
  ASSERT_FALSE(recordq().FillContactDetailsEmail(ctx_, {.AuthEmail = "x@example.at", .UpdatedAt = At(53), .ContactDetailsID = cd}));
  EXPECT_EQ(staffq().GetEmployee(ctx_, id).value().Email, "eva@example.at");
  EXPECT_EQ(Scalar("SELECT updated_at = '" + FormatRFC3339Nano(At(52)) + "'::timestamptz FROM contact_details WHERE id = '" + cd + "'"), "t");
}

TEST_F(EmployeeTest, PhotoWritesAndReferenceCount) {
  std::string id = NewEmployee("Foto");
  auto set = partyq().SetEmployeePhoto(ctx_, {.ID = id, .PhotoSha = "avatar", .PhotoWidth = 256, .PhotoHeight = 256,
                                         .PhotoThumbSha = "thumb", .PhotoSourceSha = "src", .PhotoSourceWidth = 2000,
                                         .PhotoSourceHeight = 1500, .PhotoCropX = 10, .PhotoCropY = 20,
                                         .PhotoCropSize = 1000, .UpdatedAt = At(60)});
  ASSERT_TRUE(set.ok()) << set.error().message();
  EXPECT_EQ(*set, id);
  auto crop = partyq().SetEmployeePhotoCrop(ctx_, {.ID = id, .PhotoSha = "avatar2", .PhotoWidth = 256, .PhotoHeight = 256,
                                              .PhotoThumbSha = "thumb2", .PhotoCropX = 0, .PhotoCropY = 0,
                                              .PhotoCropSize = 1500, .UpdatedAt = At(61)});
  ASSERT_TRUE(crop.ok()) << crop.error().message();
  auto e = staffq().GetEmployee(ctx_, id).value();
  EXPECT_EQ(e.PhotoSha, "avatar2");
  EXPECT_EQ(e.PhotoSourceSha, "src");
  EXPECT_EQ(e.PhotoSourceWidth, 2000);
  EXPECT_EQ(e.PhotoCropSize, 1500);
  ASSERT_TRUE(partyq().ClearEmployeePhoto(ctx_, {.ID = id, .UpdatedAt = At(62)}).ok());
  e = staffq().GetEmployee(ctx_, id).value();
  EXPECT_EQ(e.PhotoSha, std::nullopt);
  EXPECT_EQ(e.PhotoSourceSha, std::nullopt);
  EXPECT_EQ(e.PhotoCropX, std::nullopt);

  EXPECT_EQ(staffq().CountEmployeeReferences(ctx_, id).value_or(-1), 0);
  ASSERT_TRUE(authq().CreateLoginCode(ctx_, {.ID = ids::New(), .CodeHash = "h1", .EmployeeID = id, .ExpiresAt = At(70), .CreatedAt = At(60)}).ok());
  ASSERT_TRUE(authq().CreateIdentity(ctx_, {.ID = ids::New(), .EmployeeID = id, .Issuer = "i", .Subject = "s", .CreatedAt = At(60), .UpdatedAt = At(60)}).ok());
  Exec("INSERT INTO auth_invite (id, email, created_by_id, created_at, updated_at) VALUES ('" + ids::New() +
       "', 'new@example.at', '" + id + "', now(), now())");
  EXPECT_EQ(staffq().CountEmployeeReferences(ctx_, id).value_or(-1), 3);
}

}  // namespace
}  // namespace daze::querytest
