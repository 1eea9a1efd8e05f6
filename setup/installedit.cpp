#include "setup/installedit.h"

#include <cstring>

#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/text.h"

namespace kv {

namespace {

bool LoadLines(const std::string& path, std::vector<std::string>& lines) {
  std::string data;
  if (!ReadFileBytes(path, data)) return false;
  lines = SplitLines(data);
  return true;
}

bool SaveLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string data;
  for (const std::string& l : lines) {
    data += l;
    data += "\r\n";
  }
  return WriteFileBytes(path, data);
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
  if (!FileExists(path)) {
    message(FileNotExistsMessage(path));
    return false;
  }
  std::vector<std::string> lines;
  if (!LoadLines(path, lines)) {
    message(FileNotExistsMessage(path));
    return false;
  }
  const size_t n = args.size();
  const std::string name = ExtractFileName(path);
  const std::string upper = UpperCase(name);

  if (n == 2) {
    const bool batch = upper == "DBINST.BAT" || upper == "SETPSWPELRIX.BAT";
    // In the settings file a line break would cut the password and start a line of its own.
    const bool settings = !batch && name == "pelrix.ini";
    if ((batch || settings) && HasLineBreak(args[1])) {
      message("The password can not contain a line break; " + path + " was not changed.");
      return false;
    }
  }

  for (std::string& line : lines) {
    if (n == 3) {
      const std::string quoted = "\"" + args[1] + "\"";
      size_t p = line.find(quoted);
      if (p != std::string::npos)
        line = line.substr(0, p + quoted.size()) + "," + PhpStringLiteral(args[2]) + ");";
    } else if (n >= 4) {
      // Unknown form of arguments: the file is written back as it is.
    } else if (n == 2) {
      const std::string& value = args[1];
      if (upper == "DBINST.BAT" || upper == "SETPSWPELRIX.BAT") {
        size_t p = line.find('<');
        if (p != std::string::npos) line.insert(p, BatchPasswordOption(value));
      } else if (name == "set_psw.sql" || name == "set_psw_pelrix.sql") {
        if (line.find("PASSWORD") != std::string::npos)
          line = SetPasswordStatement(name == "set_psw.sql" ? "root" : "PELRIX", value);
      } else if (name == "pelrix.ini") {
        if (line.find("Password=") != std::string::npos) line = "Password=" + value;
      } else {
        ReplaceFirst(line, "localhost", value);
        hostname = value;
      }
    } else {
      ReplaceFirst(line, "localhost", hostname);
    }
  }
  if (!SaveLines(path, lines)) {
    message("File " + path + " can not be written.");
    return false;
  }
  return true;
}

bool InsertAfterSendfileLine(const std::string& path, const std::string& lineText,
                             const MessageFn& message) {
  std::vector<std::string> lines;
  if (!FileExists(path) || !LoadLines(path, lines)) {
    message(FileNotExistsMessage(path));
    return false;
  }
  bool inserted = false;
  size_t found = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("EnableSendfile on") != std::string::npos ||
        lines[i].find("EnableSendfile off") != std::string::npos) {
      found = i;
      break;
    }
  }
  if (found == lines.size()) {
    message("String EnableSendfile not found.");
  } else if (found + 1 < lines.size()) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(found) + 1, lineText);
    inserted = true;
  } else {
    message("String " + lineText + "can not be inserted)");
  }
  if (!SaveLines(path, lines)) {
    message("File " + path + " can not be written.");
    return false;
  }
  return inserted;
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
