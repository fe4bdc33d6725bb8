/*
 * Answers the client's requests one at a time against a Service that lives across them.
 * InitService comes first: it settles the root, opens the folders and loads the record; Answer
 * then parses each request and picks its handler. Component questions fill asked, and Install
 * takes its versions from there, so a question has to come before the install that relies on it.
 * Install and Move both save through SaveRecord, which writes the installed and placed lists as
 * one file. A record that could not be read leaves its reason in record_error, and saving and
 * moving are then refused.
 */
#include "helper_service.h"

#include "core/ls_allocators.h"
#include "core/ls_format.h"
#include "core/ls_json_reader.h"
#include "core/ls_json_writer.h"
#include "core/ls_semantic_version.h"

#include "helper_json.h"
#include "helper_request.h"

namespace Helper {

namespace {

using Text = LS::Span<char const>;
using String = LS::DynamicArray<char>;

// Answers and stored records outlive the temporary allocations of one request, so their text goes
// to the default allocator.
String Copy(Text t) {
    return String(t, LS::DefaultAllocator());
}

String Below(Roots const& roots, Text rest) {
    String s = Copy(Text(roots.install));
    s.Append(rest);
    return s;
}

bool SameComponent(ComponentRecord const& r, Text name, int type) {
    return r.type == type && Text(r.name) == name;
}

// Replaces the entry of the same name and type, or appends one.
void Remember(LS::DynamicArray<ComponentRecord>& list, ComponentRecord&& record) {
    for (ComponentRecord& r : list) {
        if (SameComponent(r, Text(record.name), record.type)) {
            r = static_cast<ComponentRecord&&>(record);
            return;
        }
    }
    list.Append(static_cast<ComponentRecord&&>(record));
}

// <0 when a is older than b, 0 when the same, >0 when newer; versions that cannot be read
// compare equal only when their texts do.
int CompareVersions(Text a, Text b, bool& comparable) {
    auto va = LS::CreateSemanticVersionFromString<u8>(a);
    auto vb = LS::CreateSemanticVersionFromString<u8>(b);
    comparable = va.has_value && vb.has_value;
    // Texts that differ but cannot be read give 1 with comparable false, so a caller has to look
    // at comparable before it relies on the sign.
    if (!comparable) return a == b ? 0 : 1;
    int const parts[3][2] = {
        {va.value.major, vb.value.major}, {va.value.minor, vb.value.minor}, {va.value.patch, vb.value.patch}};
    // The parts compare as numbers, so 1.2.9 is older than 1.10.0: the majors match and 2 is below
    // 10.
    for (auto const& p : parts)
        if (p[0] != p[1]) return p[0] < p[1] ? -1 : 1;
    // A beta comes before the release of the same numbers.
    if (va.value.beta.has_value != vb.value.beta.has_value) return va.value.beta.has_value ? -1 : 1;
    if (!va.value.beta.has_value) return 0;
    return int(va.value.beta.value) - int(vb.value.beta.value);
}

String ShouldInstall(Service& s, Request const& r) {
    if (r.name.empty() || r.type < 0 || r.type > 4) return Copy("The question names no component"_s);
    bool known = false;
    for (ComponentRecord const& a : s.asked)
        known = known || SameComponent(a, Text(r.name), r.type);
    usize const bytes = r.name.size() + r.version.size();
    // The limits hold back new components only; with 4096 already asked about, a repeated question
    // still passes, because Remember replaces its entry.
    if (!known && (s.asked.size() >= k_max_asked || s.asked_bytes + bytes > k_max_asked_bytes))
        return Copy("Too many components were asked about in this session"_s);
    if (!known) s.asked_bytes += bytes;
    // Remembered before the comparison, so Install finds the version even when the answer is "No".
    Remember(s.asked, {Copy(Text(r.name)), r.type, Copy(Text(r.version)), {}});
    for (ComponentRecord const& installed : s.installed) {
        if (!SameComponent(installed, Text(r.name), r.type)) continue;
        // Two missing versions count as the same; a version on one side only is a reason to
        // install.
        if (installed.version.empty() || r.version.empty())
            return Copy(installed.version.empty() && r.version.empty() ? "No"_s : "Yes"_s);
        bool comparable = false;
        int const order = CompareVersions(Text(installed.version), Text(r.version), comparable);
        if (order == 0) return Copy("No"_s);
        // Installed 1.2.0 and offered 1.3.0 gives "YesUpgrade"; an installed version that is
        // newer, or a differing one that cannot be read, gives plain "Yes".
        return Copy(order < 0 && comparable ? "YesUpgrade"_s : "Yes"_s);
    }
    return Copy("Yes"_s);
}

void WriteRecord(LS::JSON::Writer& w, ComponentRecord const& r) {
    LS::JSON::WriteObjectBegin(&w);
    LS::JSON::WriteKeyValue(&w, "name"_s, Text(r.name));
    LS::JSON::WriteKeyValue(&w, "type"_s, r.type);
    if (!r.version.empty()) LS::JSON::WriteKeyValue(&w, "version"_s, Text(r.version));
    if (!r.path.empty()) LS::JSON::WriteKeyValue(&w, "path"_s, Text(r.path));
    LS::JSON::WriteObjectEnd(&w);
}

// The record: the components given and everything this helper placed.
String SaveRecord(Service& s, LS::DynamicArray<ComponentRecord> const& components) {
    // After a failed read the lists do not hold what the file says, so writing them would lose its
    // entries.
    if (!s.record_error.empty()) return Copy(Text(s.record_error));
    String text;
    LS::JSON::Writer w;
    LS::JSON::InitWriter(&w, &text, true);
    LS::JSON::WriteObjectBegin(&w);
    LS::JSON::WriteKeyArrayBegin(&w, "components"_s);
    for (ComponentRecord const& record : components)
        WriteRecord(w, record);
    LS::JSON::WriteArrayEnd(&w);
    LS::JSON::WriteKeyArrayBegin(&w, "placed"_s);
    for (PlacedEntry const& entry : s.placed.entries) {
        LS::JSON::WriteObjectBegin(&w);
        LS::JSON::WriteKeyValue(&w, "path"_s, Text(entry.path));
        if (!entry.identity.empty()) LS::JSON::WriteKeyValue(&w, "identity"_s, Text(entry.identity));
        LS::JSON::WriteObjectEnd(&w);
    }
    LS::JSON::WriteArrayEnd(&w);
    LS::JSON::WriteObjectEnd(&w);
    String answer = ReplaceOwnFile(s.roots, Text(s.roots.record), Text(text));
    // A failed save leaves unsaved set, so the next Move can try again to write down what was
    // placed.
    if (IsSuccess(Text(answer))) s.placed.unsaved = false;
    return answer;
}

String Install(Service& s, Request const& r) {
    // Changes go into a copy, and installed takes it over only once the record is saved; a refused
    // path or a failed write leaves the list in memory as it was.
    LS::DynamicArray<ComponentRecord> updated(LS::DefaultAllocator());
    for (ComponentRecord const& i : s.installed)
        updated.Append({Copy(Text(i.name)), i.type, Copy(Text(i.version)), Copy(Text(i.path))});
    // The message names the libraries; their versions are those the run asked about.
    for (LibraryEntry const& library : r.libraries) {
        if (library.name.empty()) continue;
        String path, error;
        if (!MapPath(s.roots, Text(library.path), path, error)) return error;
        if (!StartsWithFolder(Text(path), Text(s.roots.install)) &&
            !(s.roots.home_fd >= 0 && StartsWithFolder(Text(path), Text(s.roots.home))))
            return Outside(Text(library.path));
        ComponentRecord record{Copy(Text(library.name)), 3, {}, static_cast<String&&>(path)};
        for (ComponentRecord const& a : s.asked)
            if (SameComponent(a, Text(library.name), 3)) record.version = Copy(Text(a.version));
        Remember(updated, static_cast<ComponentRecord&&>(record));
    }
    if (r.install_plugin) {
        // Each asked component of type 0, 1 or 2 is recorded here, whatever its answer was; type 4
        // is not.
        for (ComponentRecord const& a : s.asked)
            if (a.type >= 0 && a.type < 3)
                Remember(updated, {Copy(Text(a.name)), a.type, Copy(Text(a.version)), {}});
    }
    String answer = SaveRecord(s, updated);
    if (IsSuccess(Text(answer))) s.installed = static_cast<LS::DynamicArray<ComponentRecord>&&>(updated);
    return answer;
}

// What moved is written down at once, also after a move that stopped part-way, so that a later
// run (of this helper or the next) may replace it.
String Move(Service& s, Request const& r) {
    // Nothing moves that could not be written down.
    if (!s.record_error.empty()) return Copy(Text(s.record_error));
    String answer = MoveIntoFolder(s.roots, s.placed, Text(r.from), Text(r.to));
    if (!s.placed.unsaved) return answer;
    String saved = SaveRecord(s, s.installed);
    // The move's own error comes first; a failed save is reported only when the move itself
    // succeeded.
    return IsSuccess(Text(answer)) ? static_cast<String&&>(saved) : static_cast<String&&>(answer);
}

using Handlers = LS::DynamicArray<LS::JSON::EventHandler>;

void ReadRecord(Service& s) {
    String text, error;
    if (!ReadOwnFile(s.roots, Text(s.roots.record), text, error)) {
        s.record_error = static_cast<String&&>(error);
        return;
    }
    using namespace LS::JSON;
    auto read_components = ReadObjectsInto(&s.installed, [](ComponentRecord& r, Event const& e) {
        return SetIfMatching(e, "name"_s, r.name) || SetIfMatching(e, "type"_s, r.type) ||
               SetIfMatching(e, "version"_s, r.version) || SetIfMatching(e, "path"_s, r.path);
    });
    auto read_placed = ReadObjectsInto(&s.placed.entries, [](PlacedEntry& p, Event const& e) {
        return SetIfMatching(e, "path"_s, p.path) || SetIfMatching(e, "identity"_s, p.identity);
    });
    auto root = [read_components, read_placed](Handlers& h, Event const& e) {
        if (e.type == EventType::HandlingStarted || e.type == EventType::HandlingEnded) return true;
        // The captures are const in this lambda, so each event gets copies that can be passed on
        // as rvalues.
        auto f = read_components;
        auto g = read_placed;
        return SetIfMatchingArray(h, e, "components"_s, static_cast<decltype(f)&&>(f)) ||
               SetIfMatchingArray(h, e, "placed"_s, static_cast<decltype(g)&&>(g));
    };
    LS::ScopedTempAllocatorUsage scope;
    // A text that does not parse counts as an empty record: entries read before the error are
    // dropped, and record_error stays empty, so the next save writes a new file.
    if (Parse(Text(text), root, {}).has_error) {
        s.installed.Clear();
        s.placed.entries.Clear();
    }
    SortPlaced(s.placed);
}

} // namespace

String LibraryFolder(Roots const& roots) {
    return Below(roots, "/Application Support/Larkspindle/Nimbra/Libraries"_s);
}
String PresetsFolder(Roots const& roots) {
    return Below(roots, "/Application Support/Larkspindle/Nimbra/Presets"_s);
}
String RecordFile(Roots const& roots) {
    return Below(roots, "/Application Support/Larkspindle/Nimbra/installed_components.json"_s);
}

bool InitService(Service& s, Text root, u32 client_uid, bool check_owner) {
    s.roots.client_uid = client_uid;
    s.roots.check_owner = check_owner;
    String mapped, error;
    // The root text is itself mapped, and s.roots has no root yet, so a separate Roots set at "/"
    // serves for this one call.
    Roots bare;
    bare.root = Copy("/"_s);
    if (!MapPath(bare, root, mapped, error)) return false;
    s.roots.root = static_cast<String&&>(mapped);
    s.roots.install = Copy(Text(s.roots.root));
    // Root "/mnt/x" gives "/mnt/x/Library" and root "/" gives "/Library"; one shared suffix would
    // make "//Library" of the second.
    if (!(Text(s.roots.root) == "/"_s))
        s.roots.install.Append("/Library"_s);
    else
        s.roots.install.Append("Library"_s);
    if (!OpenRoots(s.roots)) return false;
    s.roots.record = RecordFile(s.roots);
    // A record that cannot be read does not fail the start: requests that neither move nor save
    // are still answered.
    ReadRecord(s);
    return true;
}

String Answer(Service& s, Text request_text) {
    LS::ScopedTempAllocatorUsage scope;
    Request const r = ParseRequest(request_text);
    switch (r.kind) {
    case RequestKind::SetHome:
        return SetHome(s.roots, Text(r.path));
    case RequestKind::LibraryLocation:
        return LibraryFolder(s.roots);
    case RequestKind::PresetsLocation:
        return PresetsFolder(s.roots);
    case RequestKind::CreateDirectory:
        return CreateDirectory(s.roots, Text(r.path));
    case RequestKind::ShouldInstall:
        return ShouldInstall(s, r);
    case RequestKind::Move:
        return Move(s, r);
    case RequestKind::Install:
        return Install(s, r);
    // Listed by name instead of a default label, so a compiler that checks switches can report a
    // new kind without a handler.
    case RequestKind::Unknown:
        break;
    }
    return Copy("This helper does not understand the request"_s);
}

} // namespace Helper
