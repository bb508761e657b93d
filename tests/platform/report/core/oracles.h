// The readers nobody here wrote, run on exported files: Python's csv module and xlrd, xmllint,
// the poppler tools. And a small RTF reader for when no word processor is installed.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace brelvane::testing {

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error
};

inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), n);
  }
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// LibreOffice converting `files` (names in `folder`) to `target` ("pdf", "txt:Text") into
// `folder`/`outdir`, with a profile of its own, so that conversions of tests running side by
// side never meet in one profile.
inline CommandResult OfficeConvert(const std::string& folder, const std::string& target,
                                   const std::string& files, const std::string& outdir = ".") {
  return RunCommand("cd " + ShellQuote(folder) + " && soffice -env:UserInstallation=file://" +
                    folder + "/.office-profile --headless --convert-to " + target + " --outdir " +
                    ShellQuote(outdir) + " " + files);
}

// Debian's Python, which has the packaged readers; its output in UTF-8.
inline CommandResult RunPython(const std::string& script, const std::string& file) {
  return RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 -c " + ShellQuote(script) + " " +
                    ShellQuote(file));
}

// Lines of the output, each split at the unit separator the scripts put between cells.
inline std::vector<std::vector<std::string>> SplitRows(const std::string& output) {
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    std::vector<std::string> cells;
    std::size_t from = 0;
    for (;;) {
      std::size_t sep = line.find('\x1f', from);
      cells.push_back(line.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
      if (sep == std::string::npos) break;
      from = sep + 1;
    }
    rows.push_back(cells);
    start = end + 1;
  }
  return rows;
}

inline const char kCsvRowsScript[] =
    "import csv, sys\n"
    "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
    "    for row in csv.reader(f, strict=True):\n"
    "        print('\\x1f'.join(row))\n";

// Each cell as a spreadsheet shows it: a date cell as dd/mm/yyyy, a number with the text its
// number format quotes ("84 bats/min").
inline const char kXlsRowsScript[] =
    "import sys, re, xlrd\n"
    "book = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
    "sheet = book.sheet_by_index(0)\n"
    "def shown(r, c):\n"
    "    cell = sheet.cell(r, c)\n"
    "    if cell.ctype == xlrd.XL_CELL_DATE:\n"
    "        y, m, d = xlrd.xldate_as_tuple(cell.value, book.datemode)[:3]\n"
    "        return '%02d/%02d/%04d' % (d, m, y)\n"
    "    if cell.ctype == xlrd.XL_CELL_NUMBER:\n"
    "        f = book.format_map[book.xf_list[cell.xf_index].format_key].format_str\n"
    "        return '%g' % cell.value + ''.join(re.findall('\"([^\"]*)\"', f))\n"
    "    return str(cell.value)\n"
    "for r in range(sheet.nrows):\n"
    "    print('\\x1f'.join(shown(r, c) for c in range(sheet.ncols)))\n";

// The texts of every Item of every Page of an exported XML file, one Page per line.
inline const char kXmlItemsScript[] =
    "import sys, xml.etree.ElementTree as ET\n"
    "root = ET.parse(sys.argv[1]).getroot()\n"
    "for page in root.findall('Page'):\n"
    "    print('\\x1f'.join(i.text or '' for i in page.findall('Item') if i.get('type') == "
    "'text'))\n";

// The text of an RTF document: paragraphs and line breaks as LF, tabs as TAB, page breaks as
// FF; the font, colour and information tables and the ignorable destinations left out;
// \'hh read as Windows-1252 (its Latin-1 half), \uN as the character N.
inline std::string RtfToText(const std::string& rtf) {
  std::string out;
  auto append = [&](unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  struct Group {
    bool skip;
  };
  std::vector<Group> groups{{false}};
  int pendingSkip = 0;
  bool groupStart = false;
  for (std::size_t i = 0; i < rtf.size();) {
    char c = rtf[i];
    if (c == '{') {
      groups.push_back({groups.back().skip});
      groupStart = true;
      ++i;
      continue;
    }
    if (c == '}') {
      if (groups.size() > 1) groups.pop_back();
      groupStart = false;
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      if (pendingSkip > 0) {
        --pendingSkip;
      } else if (!groups.back().skip) {
        out += c;
      }
      groupStart = false;
      ++i;
      continue;
    }
    ++i;
    if (i >= rtf.size()) break;
    char s = rtf[i];
    if (s == '\\' || s == '{' || s == '}') {
      if (!groups.back().skip) out += s;
      ++i;
      groupStart = false;
      continue;
    }
    if (s == '*') {
      groups.back().skip = true;
      ++i;
      continue;
    }
    if (s == '\'') {
      unsigned value = static_cast<unsigned>(std::stoul(rtf.substr(i + 1, 2), nullptr, 16));
      i += 3;
      if (pendingSkip > 0) {
        --pendingSkip;
      } else if (!groups.back().skip) {
        append(value);
      }
      groupStart = false;
      continue;
    }
    std::string word;
    while (i < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[i]))) word += rtf[i++];
    std::string digits;
    if (i < rtf.size() && (rtf[i] == '-' || std::isdigit(static_cast<unsigned char>(rtf[i])))) {
      digits += rtf[i++];
      while (i < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[i]))) digits += rtf[i++];
    }
    if (i < rtf.size() && rtf[i] == ' ') ++i;
    if (groupStart &&
        (word == "fonttbl" || word == "colortbl" || word == "info" || word == "stylesheet")) {
      groups.back().skip = true;
    }
    groupStart = false;
    if (groups.back().skip) continue;
    if (word == "par" || word == "line" || word == "row") {
      out += '\n';
    } else if (word == "tab" || word == "cell") {
      out += '\t';
    } else if (word == "page") {
      out += '\f';
    } else if (word == "u") {
      long v = std::stol(digits);
      if (v < 0) v += 65536;
      append(static_cast<unsigned>(v));
      pendingSkip = 1;
    }
  }
  return out;
}

}  // namespace brelvane::testing

namespace brelvane::testing {
// Characters in a UTF-8 text.
inline std::size_t DecodedLength(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}
}  // namespace brelvane::testing
