/*
 * Examines UTF-8 text and hashes bytes with GLib.
 */
#include <glib.h>

#include "platform/text.h"

namespace brindlo::platform {

TextCharacter first_character(std::string_view text) {
  const auto size = static_cast<gssize>(text.size());
  const gunichar c = g_utf8_get_char_validated(text.data(), size);
  // GLib returns -1 for invalid bytes and -2 for a sequence cut short or empty text; both give the
  // default result. For "é" the length below is 2 bytes.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {};
  const char* next = g_utf8_next_char(text.data());
  return {static_cast<std::size_t>(next - text.data()), true, g_unichar_isalnum(c) != 0};
}

std::string sha256_hex(std::string_view data) {
  char* digest =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string hex = digest;
  g_free(digest);
  return hex;
}

}  // namespace brindlo::platform
