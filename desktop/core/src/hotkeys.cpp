/*
 * Parses shortcut text such as "Alt+Shift+G" into a Shortcut. The text is split at each '+': every
 * part before the last must be a known modifier word, matched without ASCII case, and the last
 * part must be one letter or digit.
 */
#include "nudo/hotkeys.h"

#include <string>

namespace nudo {

namespace {

bool same_ascii_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Fails for an unknown word and for a modifier named twice; "ctrl" and "control" set the same
// flag, so "Ctrl+Control+A" is rejected.
bool set_modifier(Shortcut& shortcut, std::string_view word) {
  struct Name {
    std::string_view word;
    bool Shortcut::*flag;
  };
  static constexpr Name kNames[] = {{"alt", &Shortcut::alt},
                                    {"shift", &Shortcut::shift},
                                    {"ctrl", &Shortcut::control},
                                    {"control", &Shortcut::control},
                                    {"super", &Shortcut::super}};
  for (const Name& name : kNames) {
    if (same_ascii_word(word, name.word)) {
      if (shortcut.*name.flag) return false;  // named twice
      shortcut.*name.flag = true;
      return true;
    }
  }
  return false;
}

// A lowercase letter is stored in uppercase, so "alt+g" and "Alt+G" parse to equal shortcuts.
std::optional<char> key_of(std::string_view word) {
  if (word.size() != 1) return std::nullopt;
  const char c = word[0];
  if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  return std::nullopt;
}

}  // namespace

// For "Alt+shift+g" the loop sets alt, then shift, and leaves "g", which becomes key 'G'. Text
// with no '+' such as "7" gives a shortcut without modifiers. An empty part, as in "+A" or
// "Alt++", matches no modifier and fails the parse.
std::optional<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  while (true) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos) break;
    if (!set_modifier(shortcut, text.substr(0, plus))) return std::nullopt;
    text.remove_prefix(plus + 1);
  }
  const auto key = key_of(text);
  if (!key) return std::nullopt;
  shortcut.key = *key;
  return shortcut;
}

}  // namespace nudo
