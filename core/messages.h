/*
 * Expands one macro list of rows twice: into a callable constant per row, and into a flat array of
 * keys and English texts, so a row added to the list appears in both. Calling a constant hands its
 * key, text and values to format_message, which returns a Message with the English filled in and
 * the values stored by name. Values go to places by position, so swapping two places in a text
 * means swapping the arguments at its calls too; the compiler checks only how many there are.
 */
#pragma once

#include <array>
#include <string_view>

#include "core/message.h"

// The catalogue of every text the page shows from the back end: a name for
// the code, the page's locale key, and the English text with its {name}
// places. The English texts are the program's own and stay as they are; the
// page shows each in the user's language by its key (resources/locales/).
//
// To add one: a line here, and the key with its translation in every file of
// resources/locales/ (the catalogue test checks both). In code:
// `status.set("FOUND_STATUS", msg::kFound(files, zips))`.
#define BRINDLO_MESSAGE_CATALOGUE(M)                                                                                  \
  /* the media list */                                                                                                \
  M(kCacheLoaded, "service.cacheLoaded", "Loaded media list from cache.")                                             \
  M(kCounting, "service.counting", "Getting total file count...")                                                     \
  M(kScanning, "service.scanning", "Scanning for files... (Page {page} checked)")                                     \
  M(kCached, "service.cached", "Media list cached locally.")                                                          \
  M(kCacheCleared, "service.cacheCleared", "Media cache cleared. List will refresh on next fetch.")                   \
  M(kListIncomplete, "service.listIncomplete",                                                                        \
    "The media list is incomplete: {listed} of {total} items listed. Refresh the media list to fetch the rest.")      \
  M(kListingFailed, "service.listingFailed", "Could not get the media list from GoPro. Please try again.")            \
  /* a run */                                                                                                         \
  M(kNoMedia, "service.noMedia", "No new media found.")                                                               \
  M(kFound, "service.found", "Found {files} new files. Will download {count} zips.")                                  \
  M(kCritical, "service.critical", "A critical error occurred.")                                                      \
  M(kCriticalSeeLog, "service.critical", "A critical error occurred. See brindlo.log")                                \
  M(kAttempt, "service.attempt", "Downloading... (Attempt {attempt}/{attempts})")                                     \
  M(kFailedAfter, "service.failedAfter", "Failed after {attempts} attempts.")                                         \
  M(kCanceled, "service.canceled", "Download canceled by user.")                                                      \
  M(kZipDone, "service.zipDone", "Zip {number}/{count} downloaded.")                                                  \
  M(kZipFailed, "service.zipFailed", "Download failed for zip {number}. Stopping.")                                   \
  M(kAllDone, "service.allDone", "All {count} zips downloaded successfully!")                                         \
  M(kFilesMissing, "service.filesMissing", "{missing} of {files} files could not be downloaded.")                     \
  M(kDamagedArchives, "service.damagedArchives",                                                                      \
    "These archives cannot be opened, so their files are downloaded again: {names}")                                  \
  M(kCheckBusy, "service.checkBusy", "A download is running. Check the folder when it has ended.")                    \
  M(kSignInExpired, "service.signInExpired", "Your GoPro sign-in has expired. Please sign in again.")                 \
  M(kNoSpace, "service.noSpace", "Not enough disk space for zip {number}: about {needed} MB needed, {free} MB free.") \
  M(kDiskFull, "service.diskFull", "The disk is full. Zip {number} was not saved.")                                   \
  M(kUnpackDiskFull, "service.unpackDiskFull", "The disk is full. Zip {number} is saved but not unpacked.")           \
  M(kUnpackNoSpace, "service.unpackNoSpace",                                                                          \
    "Not enough disk space to unpack zip {number}: about {needed} MB needed, {free} MB free.")                        \
  M(kBaseTooLong, "service.baseTooLong", "The base name is too long.")                                                \
  M(kBaseUnusable, "service.baseUnusable", "This base name cannot be used in a file name.")                           \
  M(kNoFolderTitle, "service.noFolderTitle", "Download Folder Not Selected")                                          \
  M(kNoFolderText, "service.noFolderText", "Please choose a folder to download your media to.")                       \
  M(kChooseFolderTitle, "service.chooseFolderTitle", "Choose Another Folder")                                         \
  M(kFolderUnwritable, "service.folderUnwritable", "Brindlo can't write to {folder}. Choose another folder.")         \
  M(kFolderMissing, "service.folderMissing",                                                                          \
    "Brindlo can't find {folder}. Plug its disk back in, or choose another folder.")                                  \
  M(kFolderFull, "service.folderFull", "There is no free space in {folder}. Choose another folder.")                  \
  M(kFolderGone, "service.folderGone",                                                                                \
    "Brindlo can't reach {folder} any more, so the run stopped. The archives already made there are untouched.")      \
  M(kRunElsewhereTitle, "service.runElsewhereTitle", "A Run Is in Progress")                                          \
  M(kRunElsewhereText, "service.runElsewhereText",                                                                    \
    "Another Brindlo run is downloading into this folder. Try again when it has finished.")                           \
  /* GoPro sign-in */                                                                                                 \
  M(kBadCookie, "service.badCookie", "Invalid Cookie: The clipboard does not contain a valid GoPro cookie.")          \
  M(kExpiredCookie, "service.expiredCookie", "Authentication Failed: The cookie is invalid or has expired.")          \
  M(kSystemError, "service.systemError", "A system error occurred: {error}")                                          \
  M(kLoginTimeout, "service.loginTimeout", "Login timed out.")                                                        \
  M(kSessionExpiredTitle, "service.sessionExpiredTitle", "Session Expired")                                           \
  M(kSessionExpiredText, "service.sessionExpiredText", "Re-authenticating with saved credentials...")                 \
  M(kGoProUnreachable, "service.goproUnreachable",                                                                    \
    "GoPro cannot be reached right now. Your GoPro sign-in is kept; please try again later.")                         \
  M(kCookieUnchecked, "service.cookieUnchecked",                                                                      \
    "GoPro cannot be reached right now, so the pasted cookie could not be checked. Please try again later.")          \
  /* the account */                                                                                                   \
  M(kLoginError, "service.loginError", "Unknown login error")                                                         \
  M(kSignupError, "service.signupError", "Unknown signup error")                                                      \
  M(kNetworkError, "service.network", "Network error. Could not connect to server.")                                  \
  M(kAccountUnavailable, "service.accountUnavailable",                                                                \
    "The account service cannot be reached right now. You can go on without signing in and try again later.")         \
  M(kAccountUnreadable, "service.accountUnreadable",                                                                  \
    "The account service sent an answer that could not be read. Please try again later.")                             \
  M(kCodeNotSent, "service.codeNotSent", "The verification code could not be sent.")                                  \
  M(kSessionRefused, "service.sessionRefused", "The account service did not accept this sign-in. Please try again.")  \
  M(kSessionRevoked, "service.sessionRevoked", "Your saved sign-in is no longer valid. Please sign in again.")        \
  M(kVerifyFailed, "service.verifyFailed", "Verification failed")                                                     \
  M(kCodeSent, "service.codeSent", "Verification code sent")                                                          \
  M(kUnknownError, "service.unknown", "An unknown error occurred.")                                                   \
  /* updates */                                                                                                       \
  M(kUpdateStarting, "service.updateStarting", "Starting download...")                                                \
  M(kUpdateDownloading, "service.updateDownloading", "Downloading...")                                                \
  M(kUpdateComplete, "service.updateComplete", "Download complete")                                                   \
  M(kUpdateFailed, "service.updateFailed", "Download failed. Please try again.")                                      \
  M(kUpdateError, "service.updateError", "An error occurred during download.")                                        \
  M(kInstallFailed, "service.installFailed", "Failed to launch installer: {error}")                                   \
  M(kUpdateUnsigned, "service.updateUnsigned", "The update has no signature, so it was not installed.")

namespace brindlo::msg {

// Makes the row a constexpr MessageTemplate whose N is the number of { characters in its English
// text, counted at compile time. kZipDone has {number} and {count}, so it is a MessageTemplate<2>:
// kZipDone(2, 5) compiles, while kZipDone(2) stops at the static_assert. A text without places,
// such as kNoMedia, is called with empty parentheses. A literal { in a text would count as a place
// too. With inline, the source files that include this header share one constant. key and english
// are both string_views, so the compiler would not notice them swapped in the braces.
#define BRINDLO_DEFINE_MESSAGE(name, key, english) \
  inline constexpr MessageTemplate<count_params(english)> name{key, english};
// The rows need distinct names, because each becomes a constant in this namespace. Keys may
// repeat: kCritical and kCriticalSeeLog share service.critical, so the page gets the same key for
// both while their English texts differ. The list is one logical line joined by backslashes, so
// its headings have to be block comments: a // comment would run on and swallow the rows after it.
// A comma inside a quoted text does not split a macro argument, but a row must still pass exactly
// three.
BRINDLO_MESSAGE_CATALOGUE(BRINDLO_DEFINE_MESSAGE)
#undef BRINDLO_DEFINE_MESSAGE

struct CatalogueEntry {
  // The entry does not hold the constant's name, so two entries with the same key differ only in
  // their text: service.critical occurs twice. Code that looks an entry up by key must allow for
  // more than one match. Like english, this views a string literal, which lives as long as the
  // program, so an entry can be copied freely.
  std::string_view key;
  // The template with its places unfilled, so param_names can list them: the text of kNoSpace
  // gives number, needed and free. Those names are also the keys of Message::params, so
  // kNoSpace(3, 1200, 800) gives the page number 3, needed 1200 and free 800. Renaming a place in
  // the catalogue therefore renames the value the page receives, and a translation that keeps the
  // old name has no value under it.
  std::string_view english;
};

// Every message, for the checks that each key has its texts.
#define BRINDLO_LIST_MESSAGE(name, key, english) CatalogueEntry{key, english},
// CatalogueEntry is needed because messages with different numbers of places are different types,
// MessageTemplate<0> and MessageTemplate<2> for example, and cannot share an array. The element
// type and the length are deduced from the rows, so no count has to be updated when the list
// changes. Each row expands to an entry followed by its own comma, and the one left after the last
// row is allowed in a braced list. Entries stand in the order of the list, and the array is a
// compile-time constant, so static_assert checks can read it too.
inline constexpr std::array kCatalogue{BRINDLO_MESSAGE_CATALOGUE(BRINDLO_LIST_MESSAGE)};
#undef BRINDLO_LIST_MESSAGE

}  // namespace brindlo::msg
