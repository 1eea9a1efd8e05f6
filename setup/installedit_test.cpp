#include "setup/installedit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/small_filesystem.h"
#include "platform/temp_folder.h"

namespace kv {
namespace {

std::string ReadAll(const std::string& path) {
  std::string s;
  EXPECT_TRUE(ReadFileBytes(path, s)) << path;
  return s;
}

// One edit: a file of the given name and content, the further arguments, and what the file
// holds afterwards (lines joined with CR LF), the messages shown and the host name kept.
struct EditCase {
  const char* what;
  const char* file;
  std::string content;
  std::vector<std::string> more;  // arguments after the file
  std::string expected;
  std::string hostnameAfter = "localhost";
};
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.what;
}

class EditFileTable : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditFileTable, EditsLines) {
  const EditCase& c = GetParam();
  ScopedTempFolder dir;
  const std::string path = dir / c.file;
  ASSERT_TRUE(WriteFileBytes(path, c.content));
  std::vector<std::string> args{path};
  args.insert(args.end(), c.more.begin(), c.more.end());
  std::string hostname = "localhost";
  std::vector<std::string> messages;
  EXPECT_TRUE(
      EditFileByArguments(args, hostname, [&](const std::string& m) { messages.push_back(m); }));
  EXPECT_EQ(ReadAll(path), c.expected);
  EXPECT_EQ(hostname, c.hostnameAfter);
  EXPECT_TRUE(messages.empty());
}

const std::string kPhp =
    "<?php\n"
    "define(\"DB_PASS\", \"old\"); // comment\n"
    "define('DB_PASS', 'single');\n"
    "$x = \"DB_PASS\" . \"DB_PASS\";\n"
    "define(\"DB_PASSWORD\", \"keep\");\n"
    "?>";

INSTANTIATE_TEST_SUITE_P(
    Prepwiz, EditFileTable,
    ::testing::Values(
        EditCase{"php_key_value",
                 "config.inc.php",
                 kPhp,
                 {"DB_PASS", "n\"e$w\\"},
                 "<?php\r\n"
                 "define(\"DB_PASS\",\"n\\\"e\\$w\\\\\");\r\n"
                 "define('DB_PASS', 'single');\r\n"
                 "$x = \"DB_PASS\",\"n\\\"e\\$w\\\\\");\r\n"
                 "define(\"DB_PASSWORD\", \"keep\");\r\n"
                 "?>\r\n"},
        EditCase{"three_args_any_file",
                 "whatever.txt",
                 "a \"K\" b\nno key\n",
                 {"K", "v"},
                 "a \"K\",\"v\");\r\nno key\r\n"},
        EditCase{"four_args_unchanged",
                 "config.inc.php",
                 "define(\"K\", 1); localhost\nx",
                 {"K", "v", "w"},
                 "define(\"K\", 1); localhost\r\nx\r\n"},
        EditCase{"five_args_unchanged",
                 "pelrix.ini",
                 "Password=a\n",
                 {"1", "2", "3", "4"},
                 "Password=a\r\n"},
        EditCase{"bat_small_letters",
                 "dbinst.bat",
                 "@echo off\r\nmysql -u root < a.sql\r\nmysql < b.sql < c\r\necho localhost",
                 {"secret"},
                 "@echo off\r\nmysql -u root  --password=\"secret\" < a.sql\r\n"
                 "mysql  --password=\"secret\" < b.sql < c\r\necho localhost\r\n"},
        EditCase{"bat_setpswpelrix_mixed_case",
                 "SetPswPelrix.BAT",
                 "mysql<x\n",
                 {"p w"},
                 "mysql --password=\"p w\" <x\r\n"},
        EditCase{"bat_percent_and_quote",
                 "DBINST.BAT",
                 "mysql <x\n",
                 {"a%b\"&c"},
                 "mysql  --password=\"a%%b\\\"^&c^\" <x\r\n"},
        EditCase{"sql_root",
                 "set_psw.sql",
                 "use mysql;\nUPDATE user SET PASSWORD='';\nFLUSH PRIVILEGES;\npassword x\n",
                 {"it's\\"},
                 "use mysql;\r\n"
                 "UPDATE mysql.user SET Password=PASSWORD('it\\'s\\\\') WHERE User='root';\r\n"
                 "FLUSH PRIVILEGES;\r\npassword x\r\n"},
        EditCase{"sql_pelrix",
                 "set_psw_pelrix.sql",
                 "-- PASSWORD\n",
                 {"pw"},
                 "UPDATE mysql.user SET Password=PASSWORD('pw') WHERE User='PELRIX';\r\n"},
        EditCase{"sql_other_case_gets_host",
                 "Set_psw.sql",
                 "SET PASSWORD localhost localhost\n",
                 {"db.example"},
                 "SET PASSWORD db.example localhost\n",
                 "db.example"},
        EditCase{"ini_password_every_section",
                 "pelrix.ini",
                 "[Database]\nPassword=old\nUser=pelrix\n[WarningCfg]\nSmtpPassword=x\n"
                 "[other]\n  Password= y ; note\n",
                 {"n3w"},
                 "[Database]\r\nPassword=n3w\r\nUser=pelrix\r\n[WarningCfg]\r\nPassword=n3w\r\n"
                 "[other]\r\nPassword=n3w\r\n"},
        EditCase{"host_first_per_line",
                 "httpd-xampp.conf",
                 "Allow from localhost localhost\nServerName localhost:80\nLOCALHOST\n",
                 {"srv"},
                 "Allow from srv localhost\nServerName srv:80\nLOCALHOST\n",
                 "srv"},
        EditCase{"host_keeps_crlf_and_a_last_line_without_end",
                 "my.cnf",
                 "host=localhost\r\nport=3306\r\nbind=localhost",
                 {"db"},
                 "host=db\r\nport=3306\r\nbind=db",
                 "db"},
        EditCase{
            "file_alone_no_change", "dbinst.bat", "a localhost\rb\n\nc", {}, "a localhost\rb\n\nc"},
        EditCase{"pelrix_ini_alone_unchanged",
                 "pelrix.ini",
                 "[Database]\nPassword=x",
                 {},
                 "[Database]\nPassword=x"},
        EditCase{"empty_file", "empty.txt", "", {"v"}, ""}),
    [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.what); });

TEST(EditFileByArguments, MissingFileShowsMessageAndCreatesNothing) {
  ScopedTempFolder dir;
  const std::string path = dir / "nothere.bat";
  std::string hostname = "localhost";
  std::vector<std::string> messages;
  EXPECT_FALSE(EditFileByArguments({path, "pw"}, hostname,
                                   [&](const std::string& m) { messages.push_back(m); }));
  EXPECT_EQ(messages, std::vector<std::string>{"File " + path + " not exists."});
  EXPECT_FALSE(FileExists(path));
}

TEST(EditFileByArguments, PasswordWithLineBreakIsRefused) {
  struct Case {
    const char* file;
    const char* content;
    const char* password;
  };
  const Case cases[] = {{"dbinst.bat", "mysql < a.sql\n", "x\r\ndel /q *"},
                        {"SETPSWPELRIX.BAT", "mysql < a.sql\n", "x\ny"},
                        {"pelrix.ini", "[Database]\nPassword=old\n", "x\n[Database]\nHost=h"},
                        {"pelrix.ini", "[Database]\nPassword=old\n", "x\ry"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" ") + c.password);
    ScopedTempFolder dir;
    const std::string path = dir / c.file;
    ASSERT_TRUE(WriteFileBytes(path, c.content));
    std::string hostname = "localhost";
    std::vector<std::string> messages;
    EXPECT_FALSE(EditFileByArguments({path, c.password}, hostname,
                                     [&](const std::string& m) { messages.push_back(m); }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "The password can not contain a line break; " + path + " was not changed.");
    EXPECT_EQ(ReadAll(path), c.content);
  }
}

// The host-name edit on files that are not the installation's Windows scripts: a shell script
// keeps its LF ends and still runs; a file without "localhost" is not written at all; a
// program (NUL bytes) is never touched, whatever the arguments.
TEST(EditFileByArguments, HostEditKeepsScriptsAndProgramsWhole) {
  ScopedTempFolder dir;
  const std::string script = dir / "start.sh";
  ASSERT_TRUE(WriteFileBytes(script, "#!/bin/sh\necho localhost\n"));
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  std::string hostname = "localhost";
  auto none = [](const std::string& m) { ADD_FAILURE() << m; };
  EXPECT_TRUE(EditFileByArguments({script, "monitor.example"}, hostname, none));
  EXPECT_EQ(ReadAll(script), "#!/bin/sh\necho monitor.example\n");
  struct stat st {};
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const std::string out = dir / "out.txt";
  ASSERT_EQ(std::system((script + " > " + out).c_str()), 0);
  EXPECT_EQ(ReadAll(out), "monitor.example\n");

  const std::string plain = dir / "plain.conf";
  ASSERT_TRUE(WriteFileBytes(plain, "no host here\n"));
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(plain.c_str(), &before), 0);
  EXPECT_TRUE(EditFileByArguments({plain, "h"}, hostname, none));
  EXPECT_TRUE(EditFileByArguments({plain}, hostname, none));
  ASSERT_EQ(stat(plain.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  const std::string elf = std::string(
      "\x7f"
      "ELF\x02\x01\0\0localhost\r\n",
      20);
  for (const char* name : {"prog", "dbinst.bat", "config.inc.php"}) {
    ASSERT_TRUE(WriteFileBytes(dir / name, elf));
    for (std::vector<std::string> more : {std::vector<std::string>{}, {"h"}, {"localhost", "v"}}) {
      std::vector<std::string> args{dir / name};
      args.insert(args.end(), more.begin(), more.end());
      EXPECT_TRUE(EditFileByArguments(args, hostname, none)) << name;
      EXPECT_EQ(ReadAll(dir / name), elf) << name;
    }
  }
}

// On a full disk every edit fails as a whole: the file stays byte for byte, the message says
// it could not be written, and the result tells the program to exit non-zero.
TEST(EditFileByArguments, FullDiskLeavesEveryFileAsItWas) {
  ScopedSmallFilesystem small;
  if (!small.Available()) GTEST_SKIP() << small.Why();
  std::string ini = "[Database]\r\nServer=db\r\nPassword=old\r\n";
  for (int i = 0; i < 300; ++i) ini += "; line " + std::to_string(i) + "\r\n";
  ini += "[Monitoring]\r\nSnmpAttempt=3\r\n";
  ASSERT_TRUE(WriteFileBytes(small / "pelrix.ini", ini));
  ASSERT_TRUE(WriteFileBytes(small / "dbinst.bat", "mysql -u root < a.sql\r\n"));
  ASSERT_TRUE(WriteFileBytes(small / "vhosts.conf", "ServerName localhost\n"));
  ASSERT_TRUE(WriteFileBytes(small / "httpd.conf", "EnableSendfile on\nEnd\n"));
  ASSERT_TRUE(small.Fill());
  struct Run {
    std::vector<std::string> args;
  } runs[] = {{{small / "pelrix.ini", "a much longer password than before"}},
              {{small / "pelrix.ini"}},
              {{small / "dbinst.bat", "secret"}},
              {{small / "vhosts.conf", "monitor.example"}}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.args[0]);
    std::string before = ReadAll(r.args[0]);
    std::string hostname = "localhost";
    std::vector<std::string> messages;
    bool ok =
        EditFileByArguments(r.args, hostname, [&](const std::string& m) { messages.push_back(m); });
    EXPECT_EQ(ReadAll(r.args[0]), before);
    if (r.args.size() == 1) {  // nothing to change: nothing written, no failure
      EXPECT_TRUE(ok);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(messages, std::vector<std::string>{"File " + r.args[0] + " can not be written."});
  }
  std::vector<std::string> messages;
  EXPECT_EQ(InsertAfterSendfileLine(small / "httpd.conf", "HostnameLookups on",
                                    [&](const std::string& m) { messages.push_back(m); }),
            TInsertResult::Failed);
  EXPECT_EQ(ReadAll(small / "httpd.conf"), "EnableSendfile on\nEnd\n");
  EXPECT_EQ(ReadAll(small / "pelrix.ini"), ini);
}

// The httpd.conf insert and its three messages.
struct SendfileCase {
  const char* what;
  std::string content;
  std::string expected;
  std::vector<std::string> messages;
};
void PrintTo(const SendfileCase& c, std::ostream* os) {
  *os << c.what;
}

class SendfileTable : public ::testing::TestWithParam<SendfileCase> {};

TEST_P(SendfileTable, Inserts) {
  const SendfileCase& c = GetParam();
  ScopedTempFolder dir;
  const std::string path = dir / "httpd.conf";
  ASSERT_TRUE(WriteFileBytes(path, c.content));
  std::vector<std::string> messages;
  InsertAfterSendfileLine(path, "HostnameLookups on",
                          [&](const std::string& m) { messages.push_back(m); });
  EXPECT_EQ(ReadAll(path), c.expected);
  EXPECT_EQ(messages, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Prepwiz, SendfileTable,
    ::testing::Values(
        SendfileCase{"after_first",
                     "a\n#EnableSendfile off\nEnableSendfile on\nz\n",
                     "a\r\n#EnableSendfile off\r\nHostnameLookups on\r\nEnableSendfile on\r\nz\r\n",
                     {}},
        SendfileCase{"on_in_middle",
                     "EnableSendfile on\nz",
                     "EnableSendfile on\r\nHostnameLookups on\r\nz\r\n",
                     {}},
        SendfileCase{"none",
                     "EnableSendfile\nenablesendfile on\n",
                     "EnableSendfile\r\nenablesendfile on\r\n",
                     {"String EnableSendfile not found."}},
        SendfileCase{"last_line",
                     "a\nEnableSendfile off",
                     "a\r\nEnableSendfile off\r\n",
                     {"String HostnameLookups oncan not be inserted)"}}),
    [](const ::testing::TestParamInfo<SendfileCase>& i) { return std::string(i.param.what); });

TEST(InsertAfterSendfileLine, EveryRunInsertsAnotherLine) {
  ScopedTempFolder dir;
  const std::string path = dir / "httpd.conf";
  ASSERT_TRUE(WriteFileBytes(path, "EnableSendfile on\nEnd\n"));
  auto none = [](const std::string& m) { ADD_FAILURE() << m; };
  EXPECT_EQ(InsertAfterSendfileLine(path, "HostnameLookups on", none), TInsertResult::Inserted);
  EXPECT_EQ(InsertAfterSendfileLine(path, "HostnameLookups on", none), TInsertResult::Inserted);
  EXPECT_EQ(ReadAll(path),
            "EnableSendfile on\r\nHostnameLookups on\r\nHostnameLookups on\r\nEnd\r\n");
}

TEST(InsertAfterSendfileLine, MissingFile) {
  ScopedTempFolder dir;
  std::vector<std::string> messages;
  EXPECT_EQ(InsertAfterSendfileLine(dir / "httpd.conf", "HostnameLookups on",
                                    [&](const std::string& m) { messages.push_back(m); }),
            TInsertResult::Failed);
  EXPECT_EQ(messages, std::vector<std::string>{"File " + (dir / "httpd.conf") + " not exists."});
  EXPECT_FALSE(FileExists(dir / "httpd.conf"));
}

// A model of how a batch line reaches the program: the command interpreter's percent step
// and its quote/caret/operator step, then the program run-time's splitting of its command
// line. Returns false when the interpreter would expand a variable.
struct BatchReading {
  std::vector<char> operators;  // operator characters seen outside quotes, in order
  std::string commandLine;      // what the program receives (up to the first operator)
};

bool ReadBatchLine(const std::string& line, BatchReading& out) {
  std::string p1;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '%') {
      if (i + 1 < line.size() && line[i + 1] == '%') {
        p1 += '%';
        ++i;
      } else {
        return false;
      }
    } else {
      p1 += line[i];
    }
  }
  bool quoted = false, stopped = false;
  for (size_t i = 0; i < p1.size(); ++i) {
    char c = p1[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '^' && i + 1 < p1.size()) {
      if (!stopped) out.commandLine += p1[i + 1];
      ++i;
      continue;
    } else if (!quoted && std::strchr("&|<>()", c)) {
      out.operators.push_back(c);
      stopped = true;
      continue;
    }
    if (!stopped) out.commandLine += c;
  }
  return true;
}

std::vector<std::string> SplitProgramArgs(const std::string& s) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\') {
      size_t j = i;
      while (j < s.size() && s[j] == '\\') ++j;
      size_t n = j - i;
      if (j < s.size() && s[j] == '"') {
        cur.append(n / 2, '\\');
        if (n % 2) {
          cur += '"';
          i = j + 1;
        } else {
          i = j;
        }
      } else {
        cur.append(n, '\\');
        i = j;
      }
      inArg = true;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) args.push_back(cur);
      cur.clear();
      inArg = false;
    } else {
      cur += c;
      inArg = true;
    }
    ++i;
  }
  if (inArg) args.push_back(cur);
  return args;
}

TEST(BatchPasswordOption, InterpreterHandsTheSamePasswordAndNothingElse) {
  const std::vector<std::string> passwords = {
      "secret",  "p w",          "a%b",         "%PATH%", "a\"b",     "\"",
      "\"\"",    "a\"&calc&\"b", "x\" | del *", "x\\",    "x\\\"y",   "\\\\\"",
      "<>^&|()", "a\"<b\"^c",    "\"%x%\"",     "!v!",    "tail\\\\", "a\"b\"c\"d"};
  for (const std::string& pw : passwords) {
    SCOPED_TRACE(pw);
    const std::string line = "mysql -u root" + BatchPasswordOption(pw) + "< dbinst.sql";
    BatchReading r;
    ASSERT_TRUE(ReadBatchLine(line, r));
    EXPECT_EQ(r.operators, std::vector<char>{'<'});
    std::vector<std::string> args = SplitProgramArgs(r.commandLine);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "mysql");
    EXPECT_EQ(args[3], "--password=" + pw);
  }
}

TEST(BatchPasswordOption, OrdinaryPasswordIsWrittenAsTyped) {
  EXPECT_EQ(BatchPasswordOption("Ab1 &<>^!"), " --password=\"Ab1 &<>^!\" ");
  EXPECT_EQ(BatchPasswordOption(""), " --password=\"\" ");
}

TEST(StringLiterals, EscapeWhatEndsTheLiteral) {
  EXPECT_EQ(PhpStringLiteral("a\\b\"c$d'e"), "\"a\\\\b\\\"c\\$d'e\"");
  EXPECT_EQ(MySqlStringLiteral(std::string("a'b\\c\"d\ne\rf\x1ag\0h", 15)),
            "'a\\'b\\\\c\\\"d\\ne\\rf\\Zg\\0h'");
}

struct MyIniCase {
  const char* what;
  const char* content;  // nullptr: no file
  MyIniResult result;
  std::string dir;
};
void PrintTo(const MyIniCase& c, std::ostream* os) {
  *os << c.what;
}

class MyIniTable : public ::testing::TestWithParam<MyIniCase> {};

TEST_P(MyIniTable, ReadsDataDir) {
  const MyIniCase& c = GetParam();
  ScopedTempFolder dir;
  const std::string path = dir / "my.cnf";
  if (c.content) {
    ASSERT_TRUE(WriteFileBytes(path, c.content));
  }
  std::string out = "unchanged";
  EXPECT_EQ(ReadMyIniDataDir(path, out), c.result);
  EXPECT_EQ(out, c.result == MyIniResult::Ok ? c.dir : "unchanged");
}

INSTANTIATE_TEST_SUITE_P(
    Prepwiz, MyIniTable,
    ::testing::Values(MyIniCase{"quoted_slashes",
                                "[client]\ndatadir=x\n[mysqld]\nport=3306\n"
                                "datadir = \"C:/xampp/mysql/data\"\n",
                                MyIniResult::Ok, "C:/xampp/mysql/data/pelrix"},
                      MyIniCase{"backslashes_trailing",
                                "[MYSQLD]\nDataDir=C:\\xampp\\mysql\\data\\\n", MyIniResult::Ok,
                                "C:/xampp/mysql/data/pelrix"},
                      MyIniCase{"linux_path", "[mysqld]\ndatadir=/opt/lampp/var/mysql\n",
                                MyIniResult::Ok, "/opt/lampp/var/mysql/pelrix"},
                      MyIniCase{"empty_value", "[mysqld]\ndatadir=\n", MyIniResult::Ok, "pelrix"},
                      MyIniCase{"no_section", "[client]\ndatadir=/x\n", MyIniResult::NoSection, ""},
                      MyIniCase{"no_datadir", "[mysqld]\nport=3306\n", MyIniResult::NoDataDir, ""},
                      MyIniCase{"no_file", nullptr, MyIniResult::NoSection, ""}),
    [](const ::testing::TestParamInfo<MyIniCase>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace kv
