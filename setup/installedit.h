// The installation file editor of Prepwiz: the edits that the installation asks for on its
// command line (PHP constants, database passwords in batch and SQL scripts, the settings
// file, host names, the web server's configuration) and the reading of the MySQL server's
// configuration for its data folder.
//
// Everything here is plain functions over files and texts; messages for the user go through
// the MessageFn given by the caller (the program passes the message box), so tests collect
// them. Functions may be called from any one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kv {

using MessageFn = std::function<void(const std::string&)>;

// Edits the file named by args[0] line by line according to the further arguments and writes
// all lines back, each ended by CR LF (also when no line changed), except for the host-name
// replacement (N = 1, or N = 2 on a file not named below): it reaches any file of the
// installation, shell scripts and programs among them, so it keeps each line's own end and
// writes the file only when a line changed. A file holding a NUL byte is not text and is never
// touched. Every write replaces the file as a whole (ReplaceFileBytes). `args` are the program's
// arguments without the program name; their count N counts the file too:
//  - N = 3 (file, key, value): every line holding "key" (in double quotes) is cut right after
//    the closing quote and continued with ",", the value as a PHP string literal, and ");".
//  - N >= 4: no line changes.
//  - N = 2 (file, value), by the file name: DBINST.BAT / SETPSWPELRIX.BAT (any case) insert
//    the password option before the first "<" of a line; set_psw.sql / set_psw_pelrix.sql
//    replace a line holding "PASSWORD" by the UPDATE of the root / PELRIX row; pelrix.ini
//    replaces every line holding "Password=" by "Password=" + value; any other file has the
//    first "localhost" of each line replaced by the value, which becomes `hostname`.
//  - N = 1: the first "localhost" of each line is replaced by `hostname`.
// A missing file shows "File <path> not exists." and changes nothing. A password with a
// line break is refused for the batch files (it would start a new command there) and for
// pelrix.ini (it would cut the password and add a line): a message and no change. A file
// that cannot be written shows "File <path> can not be written." and stays as it was.
// Returns false when the file could not be read or written or the password was refused.
bool EditFileByArguments(const std::vector<std::string>& args, std::string& hostname,
                         const MessageFn& message);

enum class TInsertResult { Inserted, NotInserted, Failed };

// Inserts `lineText` as a new line right after the first line of `path` that contains
// "EnableSendfile on" or "EnableSendfile off". Messages for a missing file, for no such line
// and for such a line being the last one (then nothing is inserted). The lines are written
// back, each ended by CR LF, whenever the file exists and is text. Failed when the file could
// not be read or written (it then stays as it was).
TInsertResult InsertAfterSendfileLine(const std::string& path, const std::string& lineText,
                                      const MessageFn& message);

// The value as a PHP double-quoted string literal: backslash, double quote and dollar sign
// each preceded by a backslash.
std::string PhpStringLiteral(const std::string& value);

// The value as a MySQL single-quoted string literal, escaped as the client library's escaping
// function does (quotes, backslash, NUL, CR, LF and Ctrl-Z), so that it cannot end the literal.
std::string MySqlStringLiteral(const std::string& value);

// The option inserted into a batch line before its first "<": a blank, --password=, the
// password in double quotes and a blank. The quoting is such that the command interpreter
// hands the program exactly the password and nothing in it can change the command; an
// ordinary password appears unchanged between the quotes. The password must not hold a line
// break (see EditFileByArguments).
std::string BatchPasswordOption(const std::string& password);

// The UPDATE statement that sets the MySQL password of `user` to `password`, ended by ";".
std::string SetPasswordStatement(const std::string& user, const std::string& password);

// Paths written by Windows tools use "\"; makes every separator the native one ("/").
void SlashesToBackslashes(std::string& text);

// What ReadMyIniDataDir found in the MySQL configuration.
enum class MyIniResult { Ok, NoSection, NoDataDir };

// Reads key datadir of section [mysqld] of the MySQL configuration `path` (a missing file
// reads as empty). With Ok, `dirDatabase` is the data folder with native separators, a "/"
// added when it is not empty and has none at the end, and "pelrix" appended.
MyIniResult ReadMyIniDataDir(const std::string& path, std::string& dirDatabase);

// The messages shown for the two failures of ReadMyIniDataDir.
constexpr const char* kMsgNoMysqldSection = "ERROR - section mysqld not found";
constexpr const char* kMsgNoDataDir = "ERROR - value datadir not found";

// "File " + path + " not exists."
std::string FileNotExistsMessage(const std::string& path);

}  // namespace kv
