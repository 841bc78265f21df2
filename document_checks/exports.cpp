// The C interface of libkx72checks (kx72checks.h) over the C++ modules.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/profile/profile.h"
#include "document_checks/check_limits.h"
#include "document_checks/codeline_fields.h"
#include "document_checks/document_checks.h"
#include "include/kx72/kx72checks.h"

// The state behind the C handle: the limits alone, so a handle keeps nothing from one checked
// document to the next.
struct kxcChecks {
    kx72::checks::Limits limits;
};

namespace {

namespace checks = kx72::checks;

// `to` must hold KXC_FIELD_SIZE characters. A field that is absent and one that is empty both
// arrive as an empty string, so C callers cannot tell them apart.
void CopyField(char* to, const std::optional<std::string>& field) {
    std::snprintf(to, KXC_FIELD_SIZE, "%s", field ? field->c_str() : "");
}

// A row must hold all its pixels whichever way the stride runs: 1000 pixels of 3 channels need a
// stride of at least 3000, or at most -3000 for a bottom-up image. The file size and compression
// are not tested here.
bool ValidSide(const kxcSide* s) {
    return s != nullptr && s->pixels != nullptr && s->width > 0 && s->height > 0 &&
           (s->channels == 1 || s->channels == 3) && s->dpi_x > 0 && s->dpi_y > 0 &&
           (s->stride >= s->width * s->channels || -s->stride >= s->width * s->channels);
}

// Copies the pointer, not the pixels: the caller's image must stay in place until the check
// returns.
checks::SideInput Input(const kxcSide& s) {
    checks::SideInput in;
    // Filled by position, so the values must follow the member order of GreyView.
    in.view = {s.pixels, s.width, s.height, s.stride, s.channels, s.dpi_x, s.dpi_y};
    in.file_bytes = s.file_bytes;
    in.compression = s.compression;
    return in;
}

}  // namespace

extern "C" {

KXC_EXPORT int kxcSplitE13b(const char* codeline, kxcE13bFields* fields) {
    // Refused before anything is written, so `fields` keeps its content on this error.
    if (codeline == nullptr || fields == nullptr || std::strlen(codeline) >= KXC_FIELD_SIZE)
        return KXC_ERR_ARGUMENT;
    const checks::E13bFields f = checks::SplitE13b(codeline);
    CopyField(fields->auxiliary, f.auxiliary);
    CopyField(fields->transit, f.transit);
    CopyField(fields->on_us, f.on_us);
    CopyField(fields->amount, f.amount);
    return KXC_OK;
}

// Returns the number of zones found, which may exceed `max_zones`; only the first `max_zones` are
// written. Passing null and 0 asks for the count alone.
KXC_EXPORT int kxcSplitCmc7(const char* codeline, kxcCmc7Zone* zones, int max_zones) {
    if (codeline == nullptr || max_zones < 0 || (zones == nullptr && max_zones > 0) ||
        std::strlen(codeline) >= KXC_FIELD_SIZE)
        return KXC_ERR_ARGUMENT;
    try {
        const std::vector<checks::Cmc7Zone> found = checks::SplitCmc7(codeline);
        for (int i = 0; i < max_zones && i < static_cast<int>(found.size()); ++i) {
            std::snprintf(zones[i].text, sizeof zones[i].text, "%s", found[i].text.c_str());
            std::snprintf(zones[i].start, sizeof zones[i].start, "%s", found[i].start.c_str());
            std::snprintf(zones[i].end, sizeof zones[i].end, "%s", found[i].end.c_str());
        }
        return static_cast<int>(found.size());
    } catch (const std::bad_alloc&) {
        // Reported as a code, since an exception must not pass into a C caller.
        return KXC_ERR_MEMORY;
    }
}

// Null when there is no memory for the handle; otherwise the caller releases it with
// kxcChecksFree.
KXC_EXPORT kxcChecks* kxcChecksNew(void) {
    return new (std::nothrow) kxcChecks;
}

// Null is allowed, as delete ignores it.
KXC_EXPORT void kxcChecksFree(kxcChecks* c) {
    delete c;
}

KXC_EXPORT int kxcChecksSet(kxcChecks* c, const char* key, const char* value) {
    if (c == nullptr || key == nullptr || value == nullptr) return KXC_ERR_ARGUMENT;
    try {
        bool number_ok = true;
        // The return value tells whether the key is known, `number_ok` whether its value could be
        // read; the two lead to different error codes.
        if (!c->limits.Set(key, value, &number_ok)) return KXC_ERR_UNKNOWN_KEY;
        return number_ok ? KXC_OK : KXC_ERR_ARGUMENT;
    } catch (const std::bad_alloc&) {
        return KXC_ERR_MEMORY;
    }
}

KXC_EXPORT int kxcChecksGet(const kxcChecks* c, const char* key, double* value) {
    if (c == nullptr || key == nullptr || value == nullptr) return KXC_ERR_ARGUMENT;
    std::string name(key);
    // Lets callers write the key in any case. The cast to unsigned char is needed because toupper
    // is undefined for negative char values.
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (!c->limits.Has(name)) return KXC_ERR_UNKNOWN_KEY;
    *value = c->limits[name];
    return KXC_OK;
}

// Lists the keys for a caller counting up from 0: first the limits, then OFF, then null as the
// end. kxcChecksLoad runs its loop on this, so the null must come directly after the last key.
KXC_EXPORT const char* kxcChecksKey(int index) {
    if (index >= 0 && index < checks::kLimitKeyCount) return checks::kLimitKeys[index].key;
    return index == checks::kLimitKeyCount ? "OFF" : nullptr;
}

// Reads settings from one section of an ini file, CHECKS when `section` is null. It looks up each
// known key instead of walking the section, so unknown entries are ignored without an error, and
// keys missing from the file keep their current values.
KXC_EXPORT int kxcChecksLoad(kxcChecks* c, const char* path, const char* section, char* error,
                             int error_size) {
    // The message is optional and is cut to `error_size`; nothing is written to it on success.
    auto say = [&](const std::string& text) {
        if (error != nullptr && error_size > 0)
            std::snprintf(error, static_cast<std::size_t>(error_size), "%s", text.c_str());
    };
    if (c == nullptr || path == nullptr) return KXC_ERR_ARGUMENT;
    try {
        std::string text;
        const auto read = kx72::fileio::ReadRegularFile(path, kx72::profile::kMaxFileSize, &text);
        if (read != kx72::fileio::ReadStatus::kRead) {
            say(std::string("cannot read ") + path + ": " + kx72::fileio::Describe(read));
            return KXC_ERR_FILE;
        }
        const auto ini = kx72::profile::IniFile::Parse(text);
        const std::string name = section != nullptr ? section : "CHECKS";
        // Works on a copy that replaces the handle's limits only after every key was accepted. If
        // the third value is bad, the first two do not take effect either.
        kx72::checks::Limits limits = c->limits;
        for (int i = 0; kxcChecksKey(i) != nullptr; ++i) {
            const auto value = ini.Find(name, kxcChecksKey(i));
            if (!value) continue;
            bool number_ok = true;
            limits.Set(kxcChecksKey(i), std::string(*value), &number_ok);
            if (!number_ok) {
                // OFF comes last in the key list and holds check names rather than a number, hence
                // its own message.
                say(std::string("[") + name + "] " + kxcChecksKey(i) + "=" + std::string(*value) +
                    (i == checks::kLimitKeyCount ? ": not a check name" : ": not a number"));
                return KXC_ERR_ARGUMENT;
            }
        }
        c->limits = std::move(limits);
        return KXC_OK;
    } catch (const std::bad_alloc&) {
        return KXC_ERR_MEMORY;
    }
}

// Returns the number of findings, which may be larger than `max_findings`; the surplus is not
// copied. `rear` may be null, but a rear side that is given must be as valid as the front.
KXC_EXPORT int kxcCheckDocument(const kxcChecks* c, const kxcSide* front, const kxcSide* rear,
                                kxcFinding* findings, int max_findings) {
    if (c == nullptr || !ValidSide(front) || (rear != nullptr && !ValidSide(rear)) ||
        max_findings < 0 || (findings == nullptr && max_findings > 0))
        return KXC_ERR_ARGUMENT;
    try {
        const checks::SideInput f = Input(*front);
        // Stays at its defaults without a rear side, and null is passed on in its place.
        checks::SideInput r;
        if (rear != nullptr) r = Input(*rear);
        const std::vector<kxcFinding> out =
            checks::CheckDocument(c->limits, f, rear != nullptr ? &r : nullptr);
        for (int i = 0; i < max_findings && i < static_cast<int>(out.size()); ++i)
            findings[i] = out[i];
        return static_cast<int>(out.size());
    } catch (const std::bad_alloc&) {
        return KXC_ERR_MEMORY;
    }
}

}  // extern "C"
