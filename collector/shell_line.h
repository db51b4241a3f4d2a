#pragma once
// A /bin/sh command line as a value. Each piece says what it is: fixed text of
// the collector's own, a single word that the shell must take literally (every
// value from outside: names from the command line or the cluster, paths built
// from them), a clause of local shell syntax, or the redirection of the line's
// output into a file. Quoting happens here and nowhere else, so "every outside
// value is exactly one word" holds by construction. Text() joins the pieces with
// single spaces, which is how the collector's lines have always been written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagsnap {

class ShellLine {
 public:
  enum class Kind { Word, Value, Clause, Redirect };
  struct Piece {
    Kind kind;
    std::string text;   // as it stands in the line
    std::string value;  // Value and Redirect: the word the shell makes of it
  };

  // Fixed words of the collector's own (a verb, options, a fixed path, an
  // in-container command), used as they are; they hold no quotes. An empty word
  // leaves two spaces between its neighbours, as some lines have always had.
  ShellLine& Word(std::string_view fixed);
  // One literal shell word whatever it holds: white space around it is dropped
  // (as the shell's word splitting would drop it), then it is used unchanged
  // when made only of letters, digits and - _ . / : = , + @, else put in single
  // quotes with each inner ' written as '\''. An empty value stays empty.
  ShellLine& Value(std::string_view value);
  // Local shell syntax after the command, such as a pipe into a local program.
  ShellLine& Clause(std::string_view fixed);
  // Standard output into the file at path ("> " and the path as a Value).
  ShellLine& To(std::string_view path);
  // Another line's pieces after these.
  ShellLine& Append(const ShellLine& rest);

  // The text handed to /bin/sh -c.
  std::string Text() const;
  const std::vector<Piece>& Pieces() const { return pieces_; }
  // The words the command receives: the fixed words split at spaces and the
  // values, up to the first clause or redirection.
  std::vector<std::string> Argv() const;
  // The file standard output goes to, as the shell names it; absent without a redirection.
  const std::optional<std::string>& Redirect() const { return redirect_; }
  bool empty() const { return pieces_.empty(); }

 private:
  std::vector<Piece> pieces_;
  std::optional<std::string> redirect_;
};

}  // namespace diagsnap
