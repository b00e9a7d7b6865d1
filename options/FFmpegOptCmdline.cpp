// Splitting option text into arguments.
#include "options/FFmpegOpt.h"

std::vector<std::string> parse_cmdline(const std::string &text) {
  std::vector<std::string> args;
  const size_t n = text.size();
  size_t p = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };

  for (;;) {
    while (p < n && blank(text[p])) ++p;
    if (p >= n) break;

    std::string arg;
    bool inquote = false;
    for (;;) {
      size_t slashes = 0;
      while (p < n && text[p] == '\\') {
        ++slashes;
        ++p;
      }
      bool copychar = true;
      if (p < n && text[p] == '"') {
        if (slashes % 2 == 0) {
          // An even run: the quote is a delimiter, except "" inside quotes,
          // which gives one literal quote and ends the quoted part.
          if (inquote && p + 1 < n && text[p + 1] == '"')
            ++p;
          else
            copychar = false;
          inquote = !inquote;
        }
        slashes /= 2;
      }
      arg.append(slashes, '\\');
      if (p >= n || (!inquote && blank(text[p]))) break;
      if (copychar) arg.push_back(text[p]);
      ++p;
    }
    args.push_back(std::move(arg));
  }
  return args;
}
