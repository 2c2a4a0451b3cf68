#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "RunCounters.h"

// The main window's layout: every control with its place, caption, tab order
// and initial state, in the order the window creates them. Texts are UTF-8;
// "&" in a caption marks the access key.

enum TControlKind {
    ckLabel,
    ckFolderTree,
    ckCheckBox,
    ckListBox,
    ckBitBtn,
    ckRadioButton,
    ckSaveDialog,  // no visible place
};

enum TGlyph { glNone, glClose, glRetry, glAbort };

struct TControlRow {
    std::string_view Name;
    TControlKind Kind;
    int Left;
    int Top;
    int Width;
    int Height;
    std::string_view Caption;
    int TabOrder;  // -1: takes no focus by tabbing
    bool RedText;
    bool Bold;
    bool Checked;
    bool Visible;
    bool Enabled;
    TGlyph Glyph;
};

// All controls in layout order.
std::span<const TControlRow> ControlTable();
// The control of that name; null when there is none.
const TControlRow* FindControl(std::string_view name);

// The two labels of a counter: the one that shows its value and the one
// beside it with its caption.
struct TCounterLabels {
    std::string_view Value;    // "Label5", ...
    std::string_view Caption;  // "Label3", ...
};
const TCounterLabels& CounterLabels(TCounter which);

// The caption of the label beside a counter ("Anzahl Dateien:", ...), for
// front ends that show the counters without the window.
std::string_view CounterCaption(TCounter which);

// The window itself: caption, outer place and size (frame included), font.
struct TWindowSpec {
    std::string_view Name;
    std::string_view Caption;
    int Left;
    int Top;
    int OuterWidth;
    int OuterHeight;
    std::string_view FontFamily;
    int FontPixelSize;
};
const TWindowSpec& WindowSpec();

// The ten line colours the window creates, in order, as red, green, blue.
struct TColourSpec {
    std::string_view Name;
    uint8_t Red;
    uint8_t Green;
    uint8_t Blue;
};
std::span<const TColourSpec> LineColours();
// Indices into LineColours() of the two colours result lines use.
inline constexpr int RedColourIndex = 2;
inline constexpr int GreenColourIndex = 5;

// The log file dialog's settings.
struct TSaveDialogSpec {
    std::string_view DefaultExt;
    std::string_view FileName;  // first proposal
    // Description and pattern pairs; the first is selected at first.
    std::span<const std::string_view> Filters;
};
const TSaveDialogSpec& SaveDialogSpec();
