#include "collector/shell_line.h"

#include "common/text.h"

namespace diagsnap {

ShellLine& ShellLine::Word(std::string_view fixed) {
  pieces_.push_back({Kind::Word, std::string(fixed), {}});
  return *this;
}

ShellLine& ShellLine::Value(std::string_view value) {
  const std::string_view word = TrimSpace(value);
  pieces_.push_back({Kind::Value, ShellQuoted(word), std::string(word)});
  return *this;
}

ShellLine& ShellLine::Clause(std::string_view fixed) {
  pieces_.push_back({Kind::Clause, std::string(fixed), {}});
  return *this;
}

ShellLine& ShellLine::To(std::string_view path) {
  const std::string_view word = TrimSpace(path);
  pieces_.push_back({Kind::Redirect, "> " + ShellQuoted(word), std::string(word)});
  redirect_ = std::string(word);
  return *this;
}

ShellLine& ShellLine::Append(const ShellLine& rest) {
  pieces_.insert(pieces_.end(), rest.pieces_.begin(), rest.pieces_.end());
  // A rest without a redirection must not clear the one already set here.
  if (rest.redirect_) redirect_ = rest.redirect_;
  return *this;
}

std::string ShellLine::Text() const {
  std::string text;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (i) text += ' ';
    text += pieces_[i].text;
  }
  return text;
}

std::vector<std::string> ShellLine::Argv() const {
  std::vector<std::string> argv;
  for (const Piece& piece : pieces_) {
    // Pieces after the first clause or redirection are left out, even plain words.
    if (piece.kind == Kind::Clause || piece.kind == Kind::Redirect) break;
    if (piece.kind == Kind::Value) {
      // An empty value is left unquoted, and the shell makes no word of it.
      if (!piece.value.empty()) argv.push_back(piece.value);
      continue;
    }
    // Fixed text may hold several words: "exec -i" gives two. Empty pieces from doubled spaces are
    // dropped, as the shell would drop them.
    for (const std::string& word : SplitKeepEmpty(piece.text, ' ')) {
      if (!word.empty()) argv.push_back(word);
    }
  }
  return argv;
}

}  // namespace diagsnap
