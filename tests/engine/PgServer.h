// A throwaway PostgreSQL server for the tests: initdb and pg_ctl in a
// temporary folder, reached only through a unix socket there, run as the
// unprivileged "postgres" user when the tests run as root. Started on first
// use, stopped when the test program ends. Holds a class set up as the
// README says: the teacher, the students alice, bob and carol, and a
// training schema with a locked table.
#pragma once

#include <string>

namespace pgtest {

// Whether the server is up (starts it the first time); on failure why not.
bool serverReady(std::string *why);

// A libpq connection string for user on database db.
std::string conninfo(const std::string &user, const std::string &db = "training");

// Runs sql as user on the training database (the password comes from the
// test's password file); gives the error text, empty on success.
std::string run(const std::string &user, const std::string &sql);
// The same on database db.
std::string runOn(const std::string &user, const std::string &db, const std::string &sql);
// tools/class.sql, as the teacher runs it.
std::string classSqlText();
// The first column of the first row, as text ("" for none or NULL; "failed: "
// and the server's message when the statement fails).
std::string value(const std::string &user, const std::string &sql);

// Writes server.conf for user into folder.
void writeServerConf(const std::string &folder, const std::string &user);

// The password of the locked table "secret", in both backends.
constexpr const char *secretPassword = "sesame";

} // namespace pgtest
