// SPDX-License-Identifier: GPL-3.0-or-later
// The database's password never printed: where the accounts live shown
// masked, and libpq's errors, which quote what they could not parse,
// filtered before anyone sees them.
#include "server/store/secrets.h"

#include <gtest/gtest.h>

#include <string>

#include "server/store/accounts.h"

namespace gorvane::server {
namespace {

TEST(Secrets, WhereTheAccountsLiveIsShownWithItsPasswordMasked) {
  const struct {
    const char* where;
    const char* shown;
  } cases[] = {
      {"postgresql://gorvane:Sekr1t-Pa55@db.example/games", "postgresql://gorvane:***@db.example/games"},
      {"postgres://gorvane:S%65kr1t@db/games", "postgres://gorvane:***@db/games"},
      {"postgresql://gorvane:p@ss@[2001:db8::1]:5433/games",
       "postgresql://gorvane:***@[2001:db8::1]:5433/games"},
      {"postgresql://gorvane:Sekr1t@[::1", "postgresql://gorvane:***@[::1"},
      {"postgresql://db/games?user=gorvane&password=Sekr1t&sslmode=require",
       "postgresql://db/games?user=gorvane&password=***&sslmode=require"},
      {"host=db user=gorvane password='Se kr\\'1t' dbname=games",
       "host=db user=gorvane password='***' dbname=games"},
      {"host=db password = Sekr1t dbname=games", "host=db password = *** dbname=games"},
      {"postgresql://gorvane@db/games", "postgresql://gorvane@db/games"},
      {"postgresql:///games?host=/run/postgresql", "postgresql:///games?host=/run/postgresql"},
      {"/var/lib/gorvane/accounts.db", "/var/lib/gorvane/accounts.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedWhere(c.where), c.shown) << c.where;
}

// What libpq says about a URI it cannot take quotes the URI or the part it
// could not decode; an error from a running database may hold a conninfo.
TEST(Secrets, ErrorsLoseThePasswordInEveryFormItTakes) {
  const struct {
    const char* what;
    std::string where;
    std::string text;
    std::string secret;
  } cases[] = {
      {"the URI quoted", "postgresql://gorvane:Sekr1t-Pa55@[::1",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"postgresql://gorvane:Sekr1t-Pa55@[::1\"",
       "Sekr1t-Pa55"},
      {"a token that does not decode", "postgresql://gorvane:Sekr%ZZt@db/games",
       "invalid percent-encoded token: \"Sekr%ZZt\"", "Sekr%ZZt"},
      {"the password decoded", "postgresql://gorvane:S%65kr1t@db/games", "password for \"Sekr1t\" refused",
       "Sekr1t"},
      {"a parameter", "postgresql://db/games?password=Sekr1t",
       "invalid URI query parameter: \"password=Sekr1t\"", "Sekr1t"},
      {"another URI in the text", "postgresql://db/games", "tried postgresql://u:Other5ecret@elsewhere",
       "Other5ecret"},
  };
  for (const auto& c : cases) {
    const std::string shown = WithoutSecrets(c.text, c.where);
    EXPECT_EQ(shown.find(c.secret), std::string::npos) << c.what << ": " << shown;
    EXPECT_NE(shown.find(kMaskedSecret), std::string::npos) << c.what << ": " << shown;
  }
}

// The errors of a store that cannot be opened, as libpq words them.
TEST(Secrets, AStoreThatCannotOpenSaysWhyWithoutThePassword) {
  const struct {
    const char* where;
    const char* secret;
  } cases[] = {
      {"postgresql://gorvane:Sekr1t-Pa55@[::1", "Sekr1t-Pa55"},
      {"postgresql://gorvane:Sekr%ZZt-Pa55@127.0.0.1:1/games", "Sekr%ZZt-Pa55"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto store = AccountStore::Open(c.where, error, std::chrono::milliseconds(500));
    ASSERT_FALSE(store) << c.where;
    EXPECT_FALSE(error.empty()) << c.where;
    EXPECT_EQ(error.find(c.secret), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace gorvane::server
