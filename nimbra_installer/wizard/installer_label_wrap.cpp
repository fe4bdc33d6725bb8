#include "installer_label_wrap.h"

#include <wx/clntdata.h>
#include <wx/textwrapper.h>
#include <wx/vector.h>

namespace {

// Finds where the toolkit's wrapping breaks a text: the lengths of its lines.
class LineLengths : public wxTextWrapper {
public:
    wxVector<size_t> lengths;

protected:
    void OnOutputLine(wxString const& line) override { lengths.push_back(line.length()); }
};

// One shown character of a markup text and where it stands in the markup.
struct ShownCharacter {
    wxUniChar shown;
    size_t markup_start;
    size_t markup_length;
};

// The characters a markup text shows: tags show nothing, an entity shows one character.
wxVector<ShownCharacter> ShownCharacters(wxString const& markup) {
    static struct {
        char const* entity;
        char shown;
    } const entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    wxVector<ShownCharacter> shown;
    for (size_t i = 0; i < markup.length();) {
        wxUniChar const c = markup[i];
        if (c == '<') {
            size_t const end = markup.find('>', i);
            i = end == wxString::npos ? markup.length() : end + 1;
            continue;
        }
        if (c == '&') {
            bool matched = false;
            for (auto const& e : entities) {
                wxString const entity(e.entity);
                if (markup.compare(i, entity.length(), entity) == 0) {
                    shown.push_back({wxUniChar(e.shown), i, entity.length()});
                    i += entity.length();
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        shown.push_back({c, i, 1});
        ++i;
    }
    return shown;
}

// Wraps a label set with markup without losing the markup: the breaks are found on the shown
// text and put into the markup at the same spaces.
void WrapMarkupLabel(wxStaticText* text, wxString const& markup, int width) {
    wxVector<ShownCharacter> const shown = ShownCharacters(markup);
    wxString plain;
    for (ShownCharacter const& c : shown)
        plain += c.shown;
    LineLengths wrapper;
    wrapper.Wrap(text, plain, width);

    wxString wrapped = markup;
    size_t position = 0;
    for (size_t i = 0; i + 1 < wrapper.lengths.size(); ++i) {
        position += wrapper.lengths[i];
        if (position < shown.size() && shown[position].shown == ' ')
            wrapped[shown[position].markup_start] = '\n'; // a space is one character in both
        ++position;                                       // the space or line end between the lines
    }
    text->SetLabelMarkup(wrapped);
}

} // namespace

void SetWrappableMarkup(wxStaticText* text, wxString const& markup) {
    text->SetClientObject(new wxStringClientData(markup));
    text->SetLabelMarkup(markup);
}

void WrapLabel(wxStaticText* text, int width) {
    if (auto* markup = dynamic_cast<wxStringClientData*>(text->GetClientObject()))
        WrapMarkupLabel(text, markup->GetData(), width);
    else
        text->Wrap(width);
}
