#pragma once
// What the X11 clipboard adapter offers and how it reads requests, as plain logic: the text
// targets, the concealed marker, the targets a snapshot leaves out and the "same X client" test of
// the paste receipt.
#include <cstdint>
#include <string>
#include <string_view>

#include "insert/pasteboard.h"

namespace sonavel {

// KDE's convention, honoured by its clipboard history: the Linux counterpart of the
// concealed pasteboard type.
inline constexpr std::string_view CONCEALED_TARGET = "x-kde-passwordManagerHint";
inline constexpr std::string_view CONCEALED_VALUE = "secret";

// Targets that carry the text itself; a read of one of them is a paste.
bool is_text_target(std::string_view target);
// Targets that describe or act on the selection rather than hold its data (TARGETS,
// MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE…): never copied into a snapshot.
bool is_meta_target(std::string_view target);

// The item offered for a transcript: UTF8_STRING, text/plain;charset=utf-8, STRING (Latin-1),
// TEXT (as UTF-8) and the concealed marker.
PasteboardItem transcript_offer(const std::string& text);

// ISO 8859-1, as ICCCM defines STRING; characters beyond it become '?'.
std::string latin1_from_utf8(std::string_view text);

// Whether two X resources belong to the same client connection: the server hands each client
// a range of ids that differ only in the bits of `resource_mask`.
bool same_x_client(std::uint64_t a, std::uint64_t b, std::uint64_t resource_mask);

}  // namespace sonavel
