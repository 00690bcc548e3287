// lx9::zell::path: a file or folder found through the host's search path,
// optionally a folder created, with its modification date. [main]
#pragma once

#include "zell_object.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lx9 {
namespace zell {

/// A four-character code, the first character in the highest byte.
constexpr uint32_t fourcc(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

class path {
public:
    enum class filetype : int { any = 0, folder = 1, external = 2, patcher = 3, audio = 4 };
    static constexpr std::size_t name_size = 2048;

    /// The type list given to the host's lookup for a file type.
    static std::vector<uint32_t> typelist(filetype type) {
        switch (type) {
        case filetype::folder:
            return {fourcc("fold")};
        case filetype::external:
        case filetype::patcher: {
            uint32_t types[32] = {};
            short count = 0;
            zavo::typelist_make(types, type == filetype::external ? 2 : 1, &count);
            if (count < 0)
                count = 0;
            if (count > 32)
                count = 32;
            return std::vector<uint32_t>(types, types + count);
        }
        case filetype::audio:
            return {fourcc("WAVE"), fourcc("AIFF"), fourcc("FLAC"),
                    fourcc("Mp3 "), fourcc("M4a "), fourcc("CAF ")};
        case filetype::any:
        default:
            return {};
        }
    }

    /// Locates `name` (cut to 2047 bytes); with `create` and the folder type a
    /// missing folder is made. Failures are reported through error().
    path(const std::string& name, filetype type = filetype::any, bool create = false) {
        std::memset(m_name, 0, sizeof m_name);
        const std::size_t n = std::min(name.size(), name_size - 1);
        std::memcpy(m_name, name.data(), n);
        m_name[n] = '\0';
        const std::vector<uint32_t> types = typelist(type);
        if (type == filetype::folder)
            m_is_folder = true;
        const short err =
            zavo::locatefile_extended(m_name, &m_path, &m_type, types.empty() ? nullptr : types.data(),
                                      static_cast<short>(types.size()));
        if (err) {
            if (create && type == filetype::folder)
                create_folder();
            else if (create)
                error("can only create folders, not files");
            else
                error("file not found");
        } else if (m_type == fourcc("fold")) {
            m_is_folder = true;
        }
        if (m_is_folder) {
            short folder = 0;
            if (zavo::path_getpath(m_path, m_name, &folder) == 0)
                m_path = folder;
        }
    }

    short id() const { return m_path; }
    const char* name() const { return m_name; }
    uint32_t type() const { return m_type; }
    bool is_folder() const { return m_is_folder; }

    /// The modification date, or 0 ("failed to get date modified").
    uint64_t date_modified() const {
        uint64_t date = 0;
        const short err = m_is_folder ? zavo::path_getmoddate(m_path, &date)
                                      : zavo::path_getfilemoddate(m_name, m_path, &date);
        if (err || date == 0) {
            error("failed to get date modified");
            return 0;
        }
        return date;
    }

    /// The absolute text of the path.
    std::string absolute() const {
        char buf[name_size] = {};
        zavo::path_toabsolutesystempath(m_path, m_is_folder ? "" : m_name, buf);
        buf[name_size - 1] = '\0';
        return buf;
    }

private:
    void create_folder() {
        char conformed[name_size] = {};
        zavo::path_nameconform(m_name, conformed, 0, 1);
        conformed[name_size - 1] = '\0';
        const std::string full(conformed);
        const auto slash = full.rfind('/');
        if (slash == std::string::npos) {
            error("no folder name provided");
        } else {
            const std::string parent = full.substr(0, slash);
            const std::string last = full.substr(slash + 1);
            short parent_id = 0;
            char parent_name[name_size] = {};
            short made = 0;
            bool found = zavo::path_frompathname(parent.c_str(), &parent_id, parent_name) == 0;
            // A host that splits a folder's text into its own parent and name is
            // taken one level down to the folder itself.
            if (found && parent_name[0] != '\0') {
                short inner = 0;
                found = zavo::path_getpath(parent_id, parent_name, &inner) == 0;
                parent_id = inner;
            }
            if (!found || zavo::path_createfolder(parent_id, last.c_str(), &made) != 0)
                error("error trying to create folder");
            else
                m_path = made;
        }
        m_name[0] = '\0';
    }

    short m_path = 0;
    char m_name[name_size];
    uint32_t m_type = 0;
    bool m_is_folder = false;
};

} // namespace zell
} // namespace lx9
