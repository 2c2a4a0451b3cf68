/*
 * Holds the main window's layout, colours and log dialog settings as constexpr tables and hands
 * them out through the accessors of ControlTable.h. Small constexpr builders fill in the common
 * defaults of each row kind, so each table entry states only what differs. Rows are matched by
 * name: the counter table refers to labels by their names, and CounterCaption finds the caption
 * label's text through FindControl.
 */
#include "ControlTable.h"

#include <array>

namespace {
constexpr int NoTab = -1;

// Shorthands that keep the table readable: a plain label, a red label, a red
// bold counter, and a focusable control.
constexpr TControlRow Label(std::string_view name, int left, int top, int width,
                            std::string_view caption) {
    // Aggregate initialisation is positional, so the values must follow TControlRow's member
    // order. A label is 13 high, takes no tab focus, is neither red, bold nor checked, is visible
    // and enabled, and has no glyph.
    return {name,  ckLabel, left,  top,   width, 13,   caption,
            NoTab, false,   false, false, true,  true, glNone};
}
constexpr TControlRow RedLabel(std::string_view name, int left, int top, int width,
                               std::string_view caption) {
    TControlRow s = Label(name, left, top, width, caption);
    s.RedText = true;
    return s;
}
constexpr TControlRow Counter(std::string_view name, int left, int top, int width) {
    // A counter is a red label that is also bold and starts at "0".
    TControlRow s = RedLabel(name, left, top, width, "0");
    s.Bold = true;
    return s;
}
constexpr TControlRow Control(std::string_view name, TControlKind kind, int left, int top,
                              int width, int height, std::string_view caption, int tab,
                              bool checked = false, TGlyph glyph = glNone) {
    return {name, kind,  left,  top,     width, height, caption,
            tab,  false, false, checked, true,  true,   glyph};
}
// Hiding also disables the control. BitBtn3 below takes the same place and size as BitBtn2.
constexpr TControlRow Hidden(TControlRow s) {
    s.Visible = false;
    s.Enabled = false;
    return s;
}

// Rows are kept in creation order. FindControl returns the first row with a given name, so names
// must stay unique. The focusable controls hold tab orders 0 to 11, each used once.
constexpr std::array Controls{
    Label("Label1", 8, 272, 48, "Quellpfad:"),
    Label("Label2", 400, 272, 73, "Vergleichspfad:"),
    Label("Label3", 8, 520, 75, "Anzahl Dateien:"),
    Label("Label4", 8, 536, 103, "Anzahl Verzeichnisse:"),
    Label("Label5", 128, 520, 6, "0"),
    Label("Label6", 128, 536, 6, "0"),
    Label("Label7", 72, 272, 3, "-"),
    Label("Label8", 496, 272, 3, "-"),
    RedLabel("Label9", 168, 520, 102, "Datei nicht gefunden:"),
    Counter("Label10", 288, 520, 8),
    RedLabel("Label11", 336, 520, 57, "Dateidatum:"),
    Counter("Label12", 432, 520, 8),
    RedLabel("Label13", 336, 536, 55, "Dateigröße:"),
    Counter("Label14", 432, 536, 8),
    Counter("Label18", 432, 552, 8),
    RedLabel("Label19", 336, 552, 78, "Vergleichsfehler:"),
    RedLabel("Label15", 168, 536, 111, "Datei exklusiv geöffnet:"),
    Counter("Label16", 288, 536, 8),
    Control("FolderTree1", ckFolderTree, 8, 40, 369, 225, "", 0),
    Control("CheckBox1", ckCheckBox, 8, 16, 145, 17, "Suche in Subdirectorys", 7, true),
    Control("FolderTree2", ckFolderTree, 400, 40, 369, 225, "", 1),
    Control("ListBox1", ckListBox, 8, 296, 369, 217, "", 2),
    Control("ListBox2", ckListBox, 400, 296, 369, 217, "", 3),
    Control("BitBtn1", ckBitBtn, 640, 544, 131, 25, "Programm &Beenden", 6, false, glClose),
    Control("BitBtn2", ckBitBtn, 504, 544, 129, 25, "&Vergleichen starten", 4, false, glRetry),
    Control("RadioButton1", ckRadioButton, 408, 16, 113, 17, "Logfile: aus", 8, true),
    Control("RadioButton2", ckRadioButton, 528, 16, 113, 17, "Logfile: Fehler", 9),
    Control("RadioButton3", ckRadioButton, 648, 16, 113, 17, "Logfile: alles", 10),
    Hidden(
        Control("BitBtn3", ckBitBtn, 504, 544, 129, 25, "Vergleich abbrechen", 5, false, glAbort)),
    Control("CheckBox2", ckCheckBox, 168, 16, 201, 17, "Suchmethode: MemoryStreams", 11, true),
    Control("SaveDialog1", ckSaveDialog, 0, 0, 0, 0, "", NoTab),
};

constexpr TWindowSpec Window{
    "Form1", "Vellum - Quorbels File Compare", 185, 127, 800, 600, "MS Sans Serif", 11};

constexpr std::array Colours{
    TColourSpec{"black", 0, 0, 0},      TColourSpec{"maroon", 128, 0, 0},
    TColourSpec{"red", 255, 0, 0},      TColourSpec{"purple", 128, 0, 128},
    TColourSpec{"yellow", 255, 255, 0}, TColourSpec{"green", 0, 128, 0},
    TColourSpec{"blue", 0, 0, 255},     TColourSpec{"fuchsia", 255, 0, 255},
    TColourSpec{"gray", 128, 128, 128}, TColourSpec{"silver", 192, 192, 192},
};
// These asserts stop the build if a reordering of Colours leaves RedColourIndex or
// GreenColourIndex pointing at another colour. For example, index 2 must be 255, 0, 0.
static_assert(Colours[RedColourIndex].Red == 255 && Colours[RedColourIndex].Green == 0);
static_assert(Colours[GreenColourIndex].Green == 128 && Colours[GreenColourIndex].Red == 0);

// On Linux a name without a dot is an ordinary file, so "all files" is "*",
// not the Windows "*.*" that would hide it.
constexpr std::array<std::string_view, 6> Filters{
    "Logdateien", "*.log", "Textdateien", "*.txt", "alle Dateien", "*",
};
// Filters holds three description and pattern pairs, six entries in all. The log pair comes first,
// so it is the one selected at first.
constexpr TSaveDialogSpec SaveDialog{"log", "Dateivergleich", Filters};
}  // namespace

std::span<const TControlRow> ControlTable() { return Controls; }

// A linear search over the 31 rows.
const TControlRow* FindControl(std::string_view name) {
    for (const TControlRow& s : Controls)
        if (s.Name == name) return &s;
    return nullptr;
}

const TWindowSpec& WindowSpec() { return Window; }

std::span<const TColourSpec> LineColours() { return Colours; }

const TSaveDialogSpec& SaveDialogSpec() { return SaveDialog; }

const TCounterLabels& CounterLabels(TCounter which) {
    // In TCounter order.
    static constexpr TCounterLabels labels[CounterCount] = {
        {"Label5", "Label3"},   {"Label6", "Label4"},   {"Label10", "Label9"},
        {"Label16", "Label15"}, {"Label12", "Label11"}, {"Label14", "Label13"},
        {"Label18", "Label19"},
    };
    return labels[which];
}

std::string_view CounterCaption(TCounter which) {
    // For example, the files counter maps to Label3, whose caption is "Anzahl Dateien:". An empty
    // view is returned when the named row is absent.
    const TControlRow* row = FindControl(CounterLabels(which).Caption);
    return row ? row->Caption : std::string_view();
}
