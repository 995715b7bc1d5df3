#pragma once
// A link's answers for view::Decide, set by hand, and the questions it was
// asked in their order: what a picture should be, decided without a link.

#include <string>
#include <utility>
#include <vector>

namespace trelk::test {

struct LinkAnswers {
  bool Open = true;
  bool Down = false;
  std::string Di = "00000000";  // channel 1 first, '1' on
  std::string Do = "00000000";
  mutable std::vector<std::string> Asked;

  bool IsPortOpen() const { return Note("open"), Open; }
  bool IsLinkDown() const { return Note("down"), Down; }
  bool GetDi(int n) const { return Note("di" + std::to_string(n + 1)), Di.at(n) == '1'; }
  bool GetDo(int n) const { return Note("do" + std::to_string(n + 1)), Do.at(n) == '1'; }
  void Note(std::string question) const { Asked.push_back(std::move(question)); }
};

}  // namespace trelk::test
