#include "setup/installedit.h"

#include <cstring>

#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/text.h"

namespace kv {

namespace {

bool LoadText(const std::string& path, std::string& data) {
  return ReadFileBytes(path, data);
}

// The Windows form of the installation's own scripts: every line ended by CR LF.
std::string JoinCrLf(const std::vector<TextLine>& lines) {
  std::string data;
  for (const TextLine& l : lines) {
    data += l.text;
    data += "\r\n";
  }
  return data;
}

bool Save(const std::string& path, const std::string& data, const MessageFn& message) {
  if (ReplaceFileBytes(path, data)) return true;
  message("File " + path + " can not be written.");
  return false;
}

void ReplaceFirst(std::string& line, const std::string& what, const std::string& by) {
  size_t p = line.find(what);
  if (p != std::string::npos) line.replace(p, what.size(), by);
}

bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::string FileNotExistsMessage(const std::string& path) {
  return "File " + path + " not exists.";
}

std::string PhpStringLiteral(const std::string& value) {
  std::string r = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '$') r += '\\';
    r += c;
  }
  r += '"';
  return r;
}

std::string MySqlStringLiteral(const std::string& value) {
  std::string r = "'";
  for (char c : value) {
    switch (c) {
      case '\0':
        r += "\\0";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\r':
        r += "\\r";
        break;
      case '\x1a':
        r += "\\Z";
        break;
      case '\\':
        r += "\\\\";
        break;
      case '\'':
        r += "\\'";
        break;
      case '"':
        r += "\\\"";
        break;
      default:
        r += c;
    }
  }
  r += '\'';
  return r;
}

std::string SetPasswordStatement(const std::string& user, const std::string& password) {
  return "UPDATE mysql.user SET Password=PASSWORD(" + MySqlStringLiteral(password) +
         ") WHERE User='" + user + "';";
}

// The batch line is read twice before the password reaches the program: first by the command
// interpreter (percent expansion everywhere, then quotes, carets and the operators & | < > ( )
// outside quoted stretches), then by the program's run-time, which splits its command line
// (backslashes count only before a double quote, \" is a literal quote).
//  - "%" is written "%%": the interpreter turns it back into one "%" and expands nothing.
//  - Backslashes right before a quote (a quote of the password or the closing one) are
//    doubled, so that the program still reads them as backslashes.
//  - A quote of the password is written \" for the program. The first one also ends the
//    interpreter's quoted stretch; from there on the interpreter sees plain text, so every
//    operator character and caret gets a caret in front, further quotes are written \^" and
//    the closing quote ^" (a caret-escaped quote does not open a quoted stretch). Thus the
//    "<" that follows the option is always outside quotes and stays the redirection.
// A password without quotes and percent signs (and no backslash at its end) stays as typed.
std::string BatchPasswordOption(const std::string& password) {
  std::string out = " --password=\"";
  bool interpreterQuoted = true;
  size_t i = 0;
  while (i < password.size()) {
    char c = password[i];
    if (c == '\\') {
      size_t j = i;
      while (j < password.size() && password[j] == '\\') ++j;
      bool beforeQuote = j == password.size() || password[j] == '"';
      out.append(beforeQuote ? 2 * (j - i) : j - i, '\\');
      i = j;
      continue;
    }
    if (c == '"') {
      out += interpreterQuoted ? "\\\"" : "\\^\"";
      interpreterQuoted = false;
    } else if (c == '%') {
      out += "%%";
    } else if (!interpreterQuoted && std::strchr("&|<>^()", c) != nullptr) {
      out += '^';
      out += c;
    } else {
      out += c;
    }
    ++i;
  }
  out += interpreterQuoted ? "\"" : "^\"";
  out += ' ';
  return out;
}

void SlashesToBackslashes(std::string& text) {
  text = ToNativePath(text);
}

bool EditFileByArguments(const std::vector<std::string>& args, std::string& hostname,
                         const MessageFn& message) {
  const std::string path = args.empty() ? std::string() : args[0];
  std::string data;
  if (!FileExists(path) || !LoadText(path, data)) {
    message(FileNotExistsMessage(path));
    return false;
  }
  const size_t n = args.size();
  const std::string name = ExtractFileName(path);
  const std::string upper = UpperCase(name);
  const bool batch = upper == "DBINST.BAT" || upper == "SETPSWPELRIX.BAT";
  const bool sql = name == "set_psw.sql" || name == "set_psw_pelrix.sql";
  const bool settings = name == "pelrix.ini";
  // The host-name replacement reaches any file of the installation, scripts and programs
  // among them: it keeps the file's line ends and writes only what it changed.
  const bool hostEdit = n == 1 || (n == 2 && !batch && !sql && !settings);

  if (n == 2 && (batch || settings) && HasLineBreak(args[1])) {
    // In a batch file a line break would start a new command; in the settings file it would
    // cut the password and start a line of its own.
    message("The password can not contain a line break; " + path + " was not changed.");
    return false;
  }
  if (LooksBinary(data)) return true;  // not a text file: never touched

  std::vector<TextLine> lines = SplitTextLines(data);
  for (TextLine& l : lines) {
    std::string& line = l.text;
    if (n == 3) {
      const std::string quoted = "\"" + args[1] + "\"";
      size_t p = line.find(quoted);
      if (p != std::string::npos)
        line = line.substr(0, p + quoted.size()) + "," + PhpStringLiteral(args[2]) + ");";
    } else if (n >= 4) {
      // Unknown form of arguments: the file is written back as it is.
    } else if (n == 2) {
      const std::string& value = args[1];
      if (batch) {
        size_t p = line.find('<');
        if (p != std::string::npos) line.insert(p, BatchPasswordOption(value));
      } else if (sql) {
        if (line.find("PASSWORD") != std::string::npos)
          line = SetPasswordStatement(name == "set_psw.sql" ? "root" : "PELRIX", value);
      } else if (settings) {
        if (line.find("Password=") != std::string::npos) line = "Password=" + value;
      } else {
        ReplaceFirst(line, "localhost", value);
        hostname = value;
      }
    } else {
      ReplaceFirst(line, "localhost", hostname);
    }
  }
  if (hostEdit) {
    std::string out = JoinTextLines(lines);
    return out == data || Save(path, out, message);
  }
  return Save(path, JoinCrLf(lines), message);
}

TInsertResult InsertAfterSendfileLine(const std::string& path, const std::string& lineText,
                                      const MessageFn& message) {
  std::string data;
  if (!FileExists(path) || !LoadText(path, data)) {
    message(FileNotExistsMessage(path));
    return TInsertResult::Failed;
  }
  if (LooksBinary(data)) return TInsertResult::NotInserted;
  std::vector<TextLine> lines = SplitTextLines(data);
  TInsertResult result = TInsertResult::NotInserted;
  size_t found = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text.find("EnableSendfile on") != std::string::npos ||
        lines[i].text.find("EnableSendfile off") != std::string::npos) {
      found = i;
      break;
    }
  }
  if (found == lines.size()) {
    message("String EnableSendfile not found.");
  } else if (found + 1 < lines.size()) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(found) + 1, TextLine{lineText, ""});
    result = TInsertResult::Inserted;
  } else {
    message("String " + lineText + "can not be inserted)");
  }
  if (!Save(path, JoinCrLf(lines), message)) return TInsertResult::Failed;
  return result;
}

MyIniResult ReadMyIniDataDir(const std::string& path, std::string& dirDatabase) {
  TIniFile ini(path);
  if (!ini.SectionExists("mysqld")) return MyIniResult::NoSection;
  if (!ini.ValueExists("mysqld", "datadir")) return MyIniResult::NoDataDir;
  std::string dir = ini.ReadString("mysqld", "datadir", "");
  SlashesToBackslashes(dir);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dirDatabase = dir + "pelrix";
  return MyIniResult::Ok;
}

}  // namespace kv
