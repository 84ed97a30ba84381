#pragma once

// The window's one dark look: a navy background, cards with rounded borders, cyan and
// electric-blue accents, red-bordered danger buttons. It is a single Qt style sheet applied to
// the main window; children, and message boxes and dialogs parented to the window, inherit it.
// Widgets opt into a look through their object name (see ObjectName below).

#include <filesystem>

#include <QString>

namespace clipwise::ui::style {

// Palette.
inline constexpr const char* BG = "#060b18";         // window and root background
inline constexpr const char* BG_PANEL = "#0a1426";   // sidebar, message boxes, dialogs, drop-downs
inline constexpr const char* BG_CARD = "#0d1b34";    // cards, engine chip, hover backgrounds
inline constexpr const char* BG_CARD_2 = "#0a1730";  // inner cards
inline constexpr const char* BG_INPUT = "#091428";   // inputs, lists, check boxes, language buttons
inline constexpr const char* BORDER = "#1b3056";     // borders, scroll handles, disabled fills
inline constexpr const char* TEXT = "#e9f1fb";       // normal text
inline constexpr const char* TEXT_DIM = "#90a6c8";   // secondary text
inline constexpr const char* ACCENT = "#22c7ff";     // accents, focus borders, checked states
inline constexpr const char* ACCENT_2 = "#2f7bff";   // selections, gradient partner
inline constexpr const char* GREEN = "#28d07f";      // engine chip dot, end of progress gradient
inline constexpr const char* RED = "#ff5d73";        // danger borders

// Object names the sheet styles; pages set them with setObjectName.
namespace object_name {
inline constexpr const char* root = "root";              // the central widget
inline constexpr const char* sidebar = "sidebar";        // frame
inline constexpr const char* brandTag = "brandTag";      // label under the logo
inline constexpr const char* tagline = "tagline";        // label above the page heading
inline constexpr const char* heading = "heading";        // page heading
inline constexpr const char* subheading = "subheading";  // card sub-texts
inline constexpr const char* sectionTitle = "sectionTitle";
inline constexpr const char* groupLabel = "groupLabel";
inline constexpr const char* legal = "legal";            // small print
inline constexpr const char* proBadge = "proBadge";      // small accent titles
inline constexpr const char* statusChip = "statusChip";  // engine chip frame
inline constexpr const char* statusDot = "statusDot";    // its dot
inline constexpr const char* logArea = "logArea";        // status line
inline constexpr const char* navStart = "navStart";      // first navigation button
inline constexpr const char* navBtn = "navBtn";          // other navigation buttons, support
inline constexpr const char* langBtn = "langBtn";        // language buttons
inline constexpr const char* actionPrimary = "actionPrimary";
inline constexpr const char* actionPrimaryLarge = "actionPrimaryLarge";
inline constexpr const char* secondary = "secondary";
inline constexpr const char* dangerSecondary = "dangerSecondary";
inline constexpr const char* stop = "stop";
inline constexpr const char* card = "card";
inline constexpr const char* innerCard = "innerCard";
// The export preview (its documented name): a font without ligatures, so that "-->" reads as
// the file holds it.
inline constexpr const char* exportPreview = "txt_export_preview";
}  // namespace object_name

// A dynamic property (true) of a scrolled page and its viewport: the sheet draws them
// transparent, and only them.
inline constexpr const char* kScrollPageProperty = "scrollPage";

// The window's style sheet, with the spin-box arrows taken from the assets folder.
QString stylesheet();
// The same with the arrows taken from `assets_dir` (absolute, written with forward slashes).
QString stylesheet(const std::filesystem::path& assets_dir);

// Workflow buttons that carry their own style sheet on top of the window's, so that they keep
// their contrast whatever the platform style does.
enum class CriticalButton {
    Primary,    // choose file, start transcription, check for updates
    YouTube,    // import from YouTube
    ClearFile,  // clear the selected file
    Stop,       // stop transcription
};
QString critical_button_style(CriticalButton kind);

// The look of `secondary` buttons for a button that carries an object name of its own (so that
// tests and the release QA run find it by that name).
QString secondary_button_style();

// The segment table of the transcript page: dark rows and header in the window's palette
// (the window's sheet has no rule for tables, and the platform's light base would show).
QString segment_table_style();

// Inline style of secondary labels (selected file, generation status, project status).
QString dim_label_style();
// Inline style of the small dim labels (quality model line, engine state).
QString dim_small_label_style();

}  // namespace clipwise::ui::style
