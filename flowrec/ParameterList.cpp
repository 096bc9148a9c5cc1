/*
 * Keeps pairs in insertion order and finds them by a linear scan over the lowercased name stored
 * with each pair. A name lookup gives a 1-based position or -1, which the callers turn into a
 * pair. New pairs go in through append, which keeps the lowercased copy in step with the name.
 */
#include "flowrec/ParameterList.h"

#include "platform/CodePage1257.h"

namespace varnel {
namespace {

std::string lowerCase(std::string_view s) { return platform::CodePage1257::toLower(s); }

// Strips the space character only, so tabs stay; the result still points into the caller's text.
std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

void ParameterList::Clear() { pairs_.clear(); }

int32_t ParameterList::getParameterCount() const { return static_cast<int32_t>(pairs_.size()); }

// The pointer is good only until a pair is appended or the list is cleared.
const ParameterList::Pair* ParameterList::at(int32_t index) const {
  if (index < 1 || index > getParameterCount()) return nullptr;
  return &pairs_[static_cast<size_t>(index - 1)];
}

bool ParameterList::parameterExists(std::string_view ParameterName) const {
  return getParameterIndex(ParameterName) != -1;
}

std::string ParameterList::getParameterValueByIndex(int32_t index) const {
  const Pair* p = at(index);
  return p ? p->value : std::string();
}

void ParameterList::getParameter(int32_t index, std::string& ParameterName, std::string& ParameterValue) const {
  const Pair* p = at(index);
  ParameterName = p ? p->name : std::string();
  ParameterValue = p ? p->value : std::string();
}

bool ParameterList::getParameterByName(std::string_view ParameterName, std::string& ResultValue) const {
  const int32_t index = getParameterIndex(ParameterName);
  if (index == -1) return false;
  // The index was just found, so at() cannot give null here.
  ResultValue = at(index)->value;
  return true;
}

int32_t ParameterList::getParameterIndex(std::string_view ParameterName) const {
  const std::string lower = lowerCase(ParameterName);
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (pairs_[i].lowerName == lower) return static_cast<int32_t>(i + 1);
  }
  return -1;
}

// With duplicates only the first match changes, and it keeps its stored spelling of the name.
void ParameterList::SetParameter(std::string_view ParameterName, std::string_view ParameterValue) {
  const int32_t index = getParameterIndex(ParameterName);
  if (index == -1) {
    append(ParameterName, ParameterValue);
  } else {
    pairs_[static_cast<size_t>(index - 1)].value = ParameterValue;
  }
}

bool ParameterList::AddParameter(std::string_view ParameterName, std::string_view ParameterValue) {
  if (parameterExists(ParameterName)) return false;
  append(ParameterName, ParameterValue);
  return true;
}

// An index out of range gives the splitter alone.
std::string ParameterList::ParameterToString(int32_t index, std::string_view FieldSplitter) const {
  const Pair* p = at(index);
  std::string out = p ? p->name : std::string();
  out += FieldSplitter;
  if (p) out += p->value;
  return out;
}

// Unlike AddParameter, this takes a name that already exists. With "=" as splitter, "a = b=c" is
// stored as "a" and "b=c".
bool ParameterList::AddParameterFromString(std::string_view dataString, std::string_view FieldSplitter) {
  // An empty splitter would match at 0 and store the whole text under an empty name.
  if (FieldSplitter.empty()) return false;
  const size_t at = dataString.find(FieldSplitter);
  if (at == std::string_view::npos) return false;
  append(trimSpaces(dataString.substr(0, at)), trimSpaces(dataString.substr(at + FieldSplitter.size())));
  return true;
}

void ParameterList::append(std::string_view name, std::string_view value) {
  pairs_.push_back(Pair{std::string(name), std::string(value), lowerCase(name)});
}

}  // namespace varnel
