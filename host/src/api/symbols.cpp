// Interned symbols. The table is made on first use (plug-ins intern symbols
// during their static initialisation, before the host starts) and lives
// until the process ends.
#include "host_internal.h"

#include <cstring>
#include <memory>

namespace {

struct SymbolTable {
    std::mutex mutex;
    std::unordered_map<std::string, symbol*> map;
};

SymbolTable& table() {
    static SymbolTable* t = new SymbolTable();  // reachable until exit
    return *t;
}

}  // namespace

namespace zvh {

symbol* sym(const char* text) {
    if (!text) text = "";
    SymbolTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.map.find(text);
    if (it != t.map.end()) return it->second;
    auto* s = new symbol;
    std::string key(text);
    char* name = new char[key.size() + 1];
    std::memcpy(name, key.c_str(), key.size() + 1);
    s->name = name;
    s->thing = nullptr;
    t.map.emplace(std::move(key), s);
    return s;
}

}  // namespace zvh

extern "C" {

symbol* gensym(const char* text) { return zvh::sym(text); }
symbol* gensym_tr(const char* text) { return zvh::sym(text); }

}  // extern "C"
