// Server sessions: logins, settings, the snapshot, and every way a server can
// fail a run (refused, unreachable, silent, gone, cancelling), each named in
// the error and none ever showing the password.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/pg_codes.h"
#include "engine/pg_query.h"
#include "engine/pg_session.h"
#include "engine/sql_codes.h"
#include "tests/engine/pg_test_support.h"
#include "util/connection_path.h"

namespace engine {
namespace {

using pg_test::LastErrorCode;
using pg_test::LastErrorText;

// A loopback TCP socket: listening (it accepts connections into its backlog
// and never answers) or closed again (nothing listens on its port).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listening) {
      listen(fd_, 4);
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string Query(PgSession& session, const std::string& text) {
  PgQuery query;
  std::unique_ptr<PgRows> rows;
  if (query.Prepare(&session, text) != 0 || query.Execute({}, &rows) != 0) return "error: " + LastErrorText();
  bool row = false;
  if (rows->Step(&row) != 0 || !row) return "no row";
  const ResultCell cell = rows->Cell(0);
  return cell.type == 1 ? std::to_string(cell.integer) : std::string(cell.bytes, cell.size);
}

class PgSessionTest : public pg_test::PgFixture {
 protected:
  std::unique_ptr<PgSession> OpenSession() {
    std::unique_ptr<PgSession> session;
    EXPECT_EQ(PgSession::Open(uri_, &session), 0u) << LastErrorText();
    return session;
  }
  std::string Port() { return pg_test::RunSql(admin_.get(), "SHOW port"); }
};

TEST(PgServerPathTest, RecognisesServerUrisAndNamesThemWithoutThePassword) {
  EXPECT_TRUE(IsServerPath("postgresql://h/db"));
  EXPECT_TRUE(IsServerPath("POSTGRES://h/db"));
  EXPECT_TRUE(IsServerPath("PostgreSQL://u:p@h:5433/db?sslmode=disable"));
  EXPECT_FALSE(IsServerPath("/srv/hr/data"));
  EXPECT_FALSE(IsServerPath("postgresql:/h/db"));
  EXPECT_FALSE(IsServerPath("d:\\bramble\\HR.ADD"));
  EXPECT_EQ(ServerPathName("postgresql://hr:Pay%40Secret@db.example:5433/payroll"),
            "PostgreSQL server db.example:5433, database payroll");
  // An unencoded "@" in the password: libpq would read part of it as the host.
  const std::string name = ServerPathName("postgresql://hr:Pay@Secret9@db.example/payroll");
  EXPECT_EQ(name.find("Secret9"), std::string::npos) << name;
  EXPECT_EQ(ServerPathName("postgresql://h/db?password=Hidden77").find("Hidden77"), std::string::npos);
}

TEST_F(PgSessionTest, RunsOneReadOnlyRepeatableReadSnapshotInTheServersEncoding) {
  Sql("CREATE TABLE emp(code text)");
  Sql("INSERT INTO emp VALUES ('E1')");
  std::unique_ptr<PgSession> session = OpenSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->name(), "PostgreSQL server 127.0.0.1:" + Port() + ", database " + database_);
  EXPECT_EQ(Query(*session, "SHOW transaction_isolation"), "repeatable read");
  EXPECT_EQ(Query(*session, "SHOW transaction_read_only"), "on");
  EXPECT_EQ(Query(*session, "SHOW client_encoding"), Query(*session, "SHOW server_encoding"));
  EXPECT_EQ(Query(*session, "SHOW DateStyle"), "ISO, MDY");
  // Committed after the session began: not part of its snapshot.
  Sql("INSERT INTO emp VALUES ('E2')");
  Sql("UPDATE emp SET code = 'E1 edited' WHERE code = 'E1'");
  EXPECT_EQ(Query(*session, "SELECT string_agg(code, ',') FROM emp"), "E1");
  EXPECT_NE(Query(*session, "INSERT INTO emp VALUES ('E3')").find("read-only"), std::string::npos);
}

TEST_F(PgSessionTest, ARefusedLoginNamesTheServerButNeverThePassword) {
  const std::string secret = "Wr0ngSecret";
  const std::string uri = "postgresql://kdx_admin:" + secret + "%40xyz@127.0.0.1:" + Port() + "/" + database_;
  std::unique_ptr<PgSession> session;
  EXPECT_EQ(PgSession::Open(uri, &session), AE_KDX_LOGIN_FAILED);
  const std::string text = LastErrorText();
  EXPECT_NE(text.find("127.0.0.1:" + Port()), std::string::npos) << text;
  EXPECT_NE(text.find("database " + database_), std::string::npos) << text;
  EXPECT_NE(text.find("kdx_admin"), std::string::npos) << text;
  EXPECT_EQ(text.find(secret), std::string::npos) << text;

  // No password anywhere: refused as a login too.
  unsetenv("PGPASSWORD");
  setenv("PGPASSFILE", "/nonexistent/kdx-pgpass", 1);
  EXPECT_EQ(PgSession::Open("postgresql://kdx_admin@127.0.0.1:" + Port() + "/" + database_, &session),
            AE_KDX_LOGIN_FAILED);
  EXPECT_NE(LastErrorText().find("none was given"), std::string::npos) << LastErrorText();
  EXPECT_EQ(session, nullptr);
}

TEST_F(PgSessionTest, AMissingDatabaseOrAMalformedUriIsNoLoginFailure) {
  std::unique_ptr<PgSession> session;
  EXPECT_EQ(PgSession::Open(pg_test::WithDatabase(uri_, "kdx_no_such_db"), &session), AE_KDX_PG_CONNECT);
  EXPECT_NE(LastErrorText().find("kdx_no_such_db"), std::string::npos) << LastErrorText();
  EXPECT_EQ(PgSession::Open("postgresql://kdx_admin:Secr%zzet77@127.0.0.1:1/db", &session), AE_KDX_PG_CONNECT);
  EXPECT_NE(LastErrorText().find("malformed"), std::string::npos) << LastErrorText();
  EXPECT_EQ(LastErrorText().find("et77"), std::string::npos) << LastErrorText();
  EXPECT_EQ(PgSession::Open("postgresql://kdx_admin:Pay@Secret9@127.0.0.1:1/db", &session), AE_KDX_PG_CONNECT);
  EXPECT_NE(LastErrorText().find("%40"), std::string::npos) << LastErrorText();
  EXPECT_EQ(LastErrorText().find("Secret9"), std::string::npos) << LastErrorText();
}

TEST_F(PgSessionTest, AnUnreachableOrSilentServerFailsWithinTheTimeout) {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<PgSession> session;
  LoopbackPort closed(false);
  auto start = Clock::now();
  EXPECT_EQ(PgSession::Open("postgresql://kdx_admin:S3cret@127.0.0.1:" + std::to_string(closed.port()) +
                                "/hr?connect_timeout=2",
                            &session),
            AE_KDX_PG_CONNECT);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(LastErrorText().find("PostgreSQL server 127.0.0.1:" + std::to_string(closed.port()) + ", database hr"),
            std::string::npos)
      << LastErrorText();

  LoopbackPort silent(true);  // accepts, never answers
  start = Clock::now();
  EXPECT_EQ(PgSession::Open("postgresql://kdx_admin:S3cret@127.0.0.1:" + std::to_string(silent.port()) +
                                "/hr?connect_timeout=2",
                            &session),
            AE_KDX_PG_CONNECT);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_NE(LastErrorText().find("no answer within 2 seconds"), std::string::npos) << LastErrorText();
  EXPECT_EQ(LastErrorText().find("S3cret"), std::string::npos);
}

TEST_F(PgSessionTest, AServerGoneMidRunIsNamedAndNeverWaitedFor) {
  std::unique_ptr<PgSession> session = OpenSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(Query(*session, "SELECT 1"), "1");
  pg_test::RunSql(server_.get(), "SELECT pg_terminate_backend(" + std::to_string(session->backend_pid()) + ")");
  const auto start = std::chrono::steady_clock::now();
  const std::string text = Query(*session, "SELECT 2");
  EXPECT_EQ(LastErrorCode(), AE_KDX_PG_CONNECTION_LOST) << text;
  EXPECT_NE(text.find("Lost the connection to " + session->name()), std::string::npos) << text;
  EXPECT_NE(text.find("SELECT 2"), std::string::npos) << text;
  // Every later request fails at once.
  EXPECT_EQ(Query(*session, "SELECT 3").find("error"), 0u);
  EXPECT_EQ(LastErrorCode(), AE_KDX_PG_CONNECTION_LOST);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  session.reset();  // closing a lost session does not wait either
}

TEST_F(PgSessionTest, ACancelledStatementIsNamedAndTheRunGoesOn) {
  std::unique_ptr<PgSession> session = OpenSession();
  ASSERT_NE(session, nullptr);
  const int pid = session->backend_pid();
  std::thread canceller([&] {
    pg_test::Conn conn = pg_test::Connect(admin_uri_);
    for (int i = 0; i < 100; ++i) {  // until the statement runs
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (pg_test::RunSql(conn.get(), "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                                       " AND query LIKE '%pg_sleep%' AND state = 'active'") == "1")
        break;
    }
    pg_test::RunSql(conn.get(), "SELECT pg_cancel_backend(" + std::to_string(pid) + ")");
  });
  const std::string text = Query(*session, "SELECT pg_sleep(20)");
  canceller.join();
  EXPECT_EQ(LastErrorCode(), AE_KDX_PG_CANCELLED) << text;
  EXPECT_NE(text.find(session->name()), std::string::npos) << text;
  EXPECT_NE(text.find("pg_sleep(20)"), std::string::npos) << text;
  EXPECT_EQ(Query(*session, "SELECT 5"), "5");
}

TEST_F(PgSessionTest, ARefusedStatementLeavesTheTransactionUsable) {
  Sql("CREATE TABLE emp(code text)");
  Sql("INSERT INTO emp VALUES ('E1')");
  std::unique_ptr<PgSession> session = OpenSession();
  ASSERT_NE(session, nullptr);
  Sql("INSERT INTO emp VALUES ('E2')");
  PgQuery bad;
  EXPECT_EQ(bad.Prepare(session.get(), "SELEC code FROM emp"), AE_KDX_SQL_PREPARE);
  EXPECT_NE(LastErrorText().find("SQL statement \"SELEC code FROM emp\" on " + session->name() + ": syntax error"),
            std::string::npos)
      << LastErrorText();
  EXPECT_EQ(Query(*session, "SELECT 1 / (count(*) - 1) FROM emp").find("error"), 0u);
  EXPECT_EQ(LastErrorCode(), AE_KDX_SQL_EXECUTE);
  EXPECT_NE(LastErrorText().find("division by zero"), std::string::npos) << LastErrorText();
  // Still the same transaction and snapshot.
  EXPECT_EQ(Query(*session, "SELECT count(*) FROM emp"), "1");
}

TEST_F(PgSessionTest, AMalformedUriShowsNoPartOfItAndAServerSessionMakesTheProcessUndumpable) {
  const std::string host = "@127.0.0.1:" + Port() + "/" + database_;
  // A password with a raw "/", "@" or a stray "%": pieces of it would read
  // as the host, the port or the database.
  for (const std::string password : {"Pa55wd/Se3cret", "Pa55wd@Se3cret", "Pa55wd%Se3cret"}) {
    const std::string uri = "postgresql://kdx_admin:" + password + host + "?kdx_read_timeout=5";
    ADSHANDLE connection = 0;
    EXPECT_EQ(AdsConnect60(uri, ADS_REMOTE_SERVER, "", "", 0, &connection), AE_KDX_PG_CONNECT) << password;
    const std::string shown = LastErrorText() + ServerPathName(uri) + ShownConnectionPath(uri);
    EXPECT_NE(shown.find("malformed"), std::string::npos) << shown;
    for (const char* piece : {"Pa55", "Se3c"}) EXPECT_EQ(shown.find(piece), std::string::npos) << shown;
  }
  // No core file can show the password of a session.
  ADSHANDLE connection = 0;
  ASSERT_EQ(AdsConnect60(uri_, ADS_REMOTE_SERVER, "", "", 0, &connection), 0u) << LastErrorText();
  EXPECT_EQ(prctl(PR_GET_DUMPABLE), 0);
  EXPECT_EQ(AdsDisconnect(connection), 0u);
}

TEST_F(PgSessionTest, AFrozenServerIsGivenUpAfterTheReadTimeoutNamingServerAndTable) {
  Sql(std::string("CREATE TABLE emp(code text, ") + pg_test::kOrderKey + ")");
  Sql("INSERT INTO emp (code) VALUES ('E1')");
  for (const bool statement : {false, true}) {
    ADSHANDLE connection = 0, prepared = 0, opened = 0;
    ASSERT_EQ(AdsConnect60(uri_ + "?kdx_read_timeout=2", ADS_REMOTE_SERVER, "", "", 0, &connection), 0u)
        << LastErrorText();
    if (statement) {
      ASSERT_EQ(AdsCreateSQLStatement(connection, &prepared), 0u);
      ASSERT_EQ(AdsPrepareSQL(prepared, "select code from emp"), 0u) << LastErrorText();
    }
    const int pid = EngineBackend();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    UNSIGNED32 rc = 0;
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    const bool returned = pg_test::ReturnsWithin(std::chrono::seconds(20), pid, [&] {
      rc = statement ? AdsExecuteSQL(prepared, &opened) : AdsOpenTable(connection, "EMP", "", 3, 1, 1, 2, 0, &opened);
      text = LastErrorText();
    });
    const auto waited = std::chrono::steady_clock::now() - start;
    kill(pid, SIGCONT);
    EXPECT_TRUE(returned) << statement;
    EXPECT_EQ(rc, AE_KDX_PG_TIMEOUT) << text;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(6));
    EXPECT_NE(text.find("No answer from PostgreSQL server 127.0.0.1:" + Port() + ", database " + database_ +
                        " within 2 seconds"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(statement ? "select code from emp" : "table EMP"), std::string::npos) << text;
    // The statement was cancelled and the session closed: its transaction
    // and locks are gone.
    EXPECT_TRUE(Ended(pid)) << statement;
    EXPECT_EQ(AdsDisconnect(connection), 0u);
  }
}

TEST_F(PgSessionTest, ATruncateDuringTheRunWaitsForItAndOneUnderWayIsSeenWhole) {
  Sql(std::string("CREATE TABLE emp(code text, ") + pg_test::kOrderKey + ")");
  Sql("INSERT INTO emp (code) VALUES ('old 1'), ('old 2')");
  auto rows = [](ADSHANDLE connection) {
    ADSHANDLE table = 0;
    UNSIGNED32 count = 0;
    if (AdsOpenTable(connection, "emp", "", 3, 1, 1, 2, 0, &table) != 0) return -1;
    const UNSIGNED32 counted = AdsGetRecordCount(table, 0, &count);
    EXPECT_EQ(AdsCloseTable(table), 0u);
    return counted == 0 ? static_cast<int>(count) : -1;
  };
  // Emptied and refilled after the run began: the TRUNCATE waits for the
  // run (here until its lock_timeout), the run reads its snapshot whole.
  ADSHANDLE connection = 0;
  ASSERT_EQ(AdsConnect60(uri_, ADS_REMOTE_SERVER, "", "", 0, &connection), 0u) << LastErrorText();
  pg_test::Conn clerk = pg_test::Connect(uri_);
  PGresult* refill = PQexec(clerk.get(), "SET lock_timeout = '1s'; BEGIN; TRUNCATE emp; "
                                         "INSERT INTO emp (code) VALUES ('new'); COMMIT");
  EXPECT_NE(std::string(PQresultErrorMessage(refill)).find("lock timeout"), std::string::npos);
  PQclear(refill);
  PQclear(PQexec(clerk.get(), "ROLLBACK"));
  EXPECT_EQ(rows(connection), 2);
  EXPECT_EQ(AdsDisconnect(connection), 0u);

  // Emptied and refilled by a transaction under way when the run begins:
  // the run starts once it has committed, and sees its rows.
  pg_test::RunSql(clerk.get(), "BEGIN");
  pg_test::RunSql(clerk.get(), "TRUNCATE emp");
  pg_test::RunSql(clerk.get(), "INSERT INTO emp (code) VALUES ('new 1'), ('new 2'), ('new 3')");
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    pg_test::RunSql(clerk.get(), "COMMIT");
  });
  ASSERT_EQ(AdsConnect60(uri_, ADS_REMOTE_SERVER, "", "", 0, &connection), 0u) << LastErrorText();
  commit.join();
  EXPECT_EQ(rows(connection), 3);
  EXPECT_EQ(AdsDisconnect(connection), 0u);
}

}  // namespace
}  // namespace engine
