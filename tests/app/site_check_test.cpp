// The site check of a real window on real sites: what it finds, that it
// finds all of it, and that it leaves the program and output folders as
// they were.
#include "app/site_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/storage.h"
#include "tests/app/window_fixture.h"
#include "tests/support/status_assertions.h"

namespace app_test {
namespace {

class SiteCheckTest : public WindowFixture {
 protected:
  // A sealed site of `employees` employees with one approved leave modified
  // on the window clock's day.
  HrDatabase MakeCheckedSite(int employees) {
    HrDatabase db = MakeSite(employees);
    db.Sql("EMPLEAVE.ADT",
           "INSERT INTO EMPLEAVE VALUES ('E00001',2,'AL','2010-03-08','2010-03-08',1,'PM','2010-03-08','Z',NULL,"
           "'','N',NULL,NULL)");
    return db;
  }

  // Every file below the program and output folders with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& folder : {program_folder_, out_folder_}) {
      if (folder.empty() || !fs::exists(folder)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files[entry.path().string()] = entry.is_regular_file() ? ReadBytes(entry.path().string()) : "(folder)";
      }
    }
    return files;
  }

  // A folder in which this user cannot create a file: a read-only folder of
  // the scratch area, or, for root (whom permissions do not stop), the
  // kernel's /sys.
  std::string UnwritableFolder() {
    std::string folder = "/sys/";
    if (geteuid() != 0) {
      folder = scratch_.Sub("read-only", true) + "/";
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::string probe = folder + "probe";
    FILE* f = std::fopen(probe.c_str(), "w");
    if (f != nullptr) {
      std::fclose(f);
      std::remove(probe.c_str());
      return "";
    }
    return folder;
  }

  static bool Has(const SiteCheckReport& report, CheckLine::Kind kind, const std::string& part) {
    for (const CheckLine& line : report.lines) {
      if (line.kind == kind && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  static std::string Text(const SiteCheckReport& report) { return FormatCheckReport(report); }
};

TEST_F(SiteCheckTest, ASoundSiteHasNoProblemsGivesTheCountsAndWritesNothing) {
  HrDatabase db = MakeCheckedSite(3);
  const auto before = Snapshot();
  const SiteCheckReport report = CheckSite(form(), CheckMode::kUnattended);
  EXPECT_EQ(report.problems, 0) << Text(report);
  EXPECT_EQ(report.current_employees, 3);
  EXPECT_EQ(report.leave_records, 1);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kInfo, "  SOURCE_PATH=" + db.Folder())) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kOk, "template section KDX (wwTableTemplate): 6 rows")) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kOk, "EMPMISC.ADT (AdsTableMisc), index EMP_NO")) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kInfo, "current employees: 3")) << Text(report);
  // Nothing written, nothing left behind: no export file, LOG.TXT, lock or
  // probe file.
  EXPECT_EQ(Snapshot(), before);
  EXPECT_NE(Text(report).find("result: no problems; a run can start\n"), std::string::npos);
}

TEST_F(SiteCheckTest, ListsEveryProblemNotOnlyTheFirst) {
  HrDatabase db = MakeCheckedSite(2);
  const std::string unwritable = UnwritableFolder();
  if (unwritable.empty()) GTEST_SKIP() << "no folder here refuses this user a new file";
  fs::remove(db.File("EMPMISC.ADT"));
  db.Sql("EXPORT.ADT", "UPDATE EXPORT SET DELIMITER='F', SIZE=300 WHERE NO=2");
  WritePavroIni(program_folder_, db.Folder(), unwritable + "employee.txt", out_folder_ + "leave.txt");
  const SiteCheckReport report = CheckSite(form(), CheckMode::kUnattended);
  EXPECT_EQ(report.problems, 3) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem, "employee file " + unwritable + "employee.txt: folder " +
                                                         unwritable + " takes no new file"))
      << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem, "AdsTableMisc: ")) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem, "EMPMISC.ADT")) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem,
                  "Export template section KDX, row NO 2: size 300 is not a field width of 0 to 255"))
      << Text(report);
  // The steps after the missing table were still made.
  EXPECT_EQ(report.current_employees, 2);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kOk, "EMP_CLD.ADT (AdsTableCLD)")) << Text(report);
  EXPECT_NE(Text(report).find("result: 3 problems"), std::string::npos);
}

TEST_F(SiteCheckTest, WithoutAConnectionTheTablesAreNotTriedOneByOne) {
  MakeSite(1);
  WritePavroIni(program_folder_, scratch_.Sub("no-such-db"), out_folder_ + "employee.txt", out_folder_ + "leave.txt");
  const SiteCheckReport report = CheckSite(form(), CheckMode::kUnattended);
  EXPECT_EQ(report.problems, 1) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem, "no-such-db")) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kInfo, "tables and queries not checked: no connection"));
  EXPECT_FALSE(report.current_employees.has_value());
}

TEST_F(SiteCheckTest, AServerUriIsShownAndTriedWithoutItsPassword) {
  // Nothing listens on port 1: the connection is refused at once.
  const std::string uri = "postgresql://clerk:s3cret-pw@127.0.0.1:1/hr?connect_timeout=5";
  WritePavroIni(program_folder_, uri, out_folder_ + "employee.txt", out_folder_ + "leave.txt");
  const SiteCheckReport report = CheckSite(form(), CheckMode::kUnattended);
  const std::string text = Text(report);
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
  EXPECT_TRUE(Has(report, CheckLine::Kind::kInfo, "  SOURCE_PATH=postgresql://clerk:***@127.0.0.1:1/hr")) << text;
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem, "127.0.0.1")) << text;
  EXPECT_EQ(report.problems, 1) << text;
}

TEST_F(SiteCheckTest, WithoutPavroIniTheDefaultsAreShownAndJudged) {
  const SiteCheckReport report = CheckSite(form(), CheckMode::kUnattended);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kWarning, "no PAVRO.ini in " + program_folder_)) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kInfo, "  SOURCE_PATH=d:\\bramble  (default)")) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kInfo, "  LEAVE_PATH=  (default)")) << Text(report);
  // A Windows path names a file in the working folder here.
  EXPECT_TRUE(Has(report, CheckLine::Kind::kWarning, "employee file c:\\temp\\employee.txt: \"\\\" is part of"))
      << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem,
                  "leave-day file: LEAVE_PATH is empty; the run fails with \"I/O error 105\""))
      << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem, "d:\\bramble")) << Text(report);
}

TEST_F(SiteCheckTest, AnOutputPathThatIsAFolderAndAnUnreadableLogAreProblems) {
  HrDatabase db = MakeCheckedSite(1);
  fs::create_directories(out_folder_ + "employee.txt");
  WriteBytes(LogPath(), "old\r\n");
  fs::permissions(LogPath(), fs::perms::none);
  const bool root = geteuid() == 0;  // root may write any file
  const SiteCheckReport report = CheckSite(form(), CheckMode::kUnattended);
  EXPECT_EQ(report.problems, root ? 1 : 2) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem,
                  "EMPLOYEE_PATH in " + program_folder_ + "PAVRO.ini names '" + out_folder_ +
                      "employee.txt', which is a folder; the run replaces only regular files"))
      << Text(report);
  if (!root) {
    EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem, LogPath() + " exists and cannot be written"));
  }
}

TEST_F(SiteCheckTest, ATableSealedWithAnotherPasswordIsNamed) {
  HrDatabase db(scratch_.Sub("db"));
  db.CreateTables();
  db.FillSite(1);
  for (const char* file : {"EMPLOYEE.ADT", "EMP_PROS.ADT", "PAYPARA1.ADT", "EMPLOYMT.ADT", "EMPMISC.ADT"}) {
    ASSERT_TRUE(Succeeds(SealFile(db.File(file), kTablePassword)));
  }
  ASSERT_TRUE(Succeeds(SealFile(db.File("EMP_ALW.ADT"), "OTHER1234")));
  out_folder_ = scratch_.Sub("out", true) + "/";
  WritePavroIni(program_folder_, db.Folder(), out_folder_ + "employee.txt", out_folder_ + "leave.txt");
  const SiteCheckReport report = CheckSite(form(), CheckMode::kUnattended);
  EXPECT_EQ(report.problems, 1) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem, "TableEmpAllowance")) << Text(report);
}

TEST_F(SiteCheckTest, TheLeaveCsvModeChecksItsOwnFileAndQueries) {
  HrDatabase db = MakeCheckedSite(1);
  WritePavroIni(program_folder_, db.Folder(), "", out_folder_);
  SiteCheckReport report = CheckSite(form(), CheckMode::kLeaveCsv);
  EXPECT_EQ(report.problems, 0) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kOk, "leave CSV " + out_folder_ + "LVDATA08032010.CSV")) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kOk, "LV_PAYGRP_SHIFT (AdsQuerySHIFT)")) << Text(report);
  EXPECT_TRUE(report.leave_records.has_value());
  EXPECT_FALSE(report.current_employees.has_value());  // the mode exports no employees

  WritePavroIni(program_folder_, db.Folder(), "", scratch_.Sub("no-folder") + "/");
  report = CheckSite(form(), CheckMode::kLeaveCsv);
  EXPECT_EQ(report.problems, 1) << Text(report);
  EXPECT_TRUE(Has(report, CheckLine::Kind::kProblem, "no-folder/ takes no new file")) << Text(report);
}

TEST(CheckReportTest, TagsEachLineAndEndsWithTheResult) {
  SiteCheckReport report;
  report.lines = {{CheckLine::Kind::kInfo, "configuration /x/PAVRO.ini"},
                  {CheckLine::Kind::kOk, "connected"},
                  {CheckLine::Kind::kWarning, "look"},
                  {CheckLine::Kind::kProblem, "bad\x1b[2J"}};
  report.problems = 1;
  EXPECT_EQ(FormatCheckReport(report),
            "configuration /x/PAVRO.ini\n"
            "ok       connected\n"
            "warning  look\n"
            "PROBLEM  bad?[2J\n"
            "result: 1 problem; a run would not go through as it should\n");
}

}  // namespace
}  // namespace app_test
