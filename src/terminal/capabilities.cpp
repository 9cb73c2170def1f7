#include "terminal/capabilities.hpp"

#include <algorithm>
#include <stdexcept>

// Last: it names every capability with a macro.
#include <term.h>

namespace terminal {

namespace {

// tputs hands the bytes of a capability, padding worked out, to a function
// without context.
std::string* gCollect = nullptr;
int collectChar(int c) {
    gCollect->push_back(static_cast<char>(c));
    return c;
}

std::string sent(const char* s) {
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    std::string out;
    gCollect = &out;
    tputs(s, 1, collectChar);
    gCollect = nullptr;
    return out;
}

std::string raw(const char* name) {
    const char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    return s;
}

bool flag(const char* name) { return tigetflag(const_cast<char*>(name)) > 0; }

// The library reads and formats through its one current description: each
// use of ours makes it current for its while, so that descriptions of
// several types can live side by side (the tests have them).
class Current {
public:
    explicit Current(TERMINAL* t) : before_(set_curterm(t)) {}
    ~Current() { set_curterm(before_); }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

private:
    TERMINAL* before_;
};

}  // namespace

Description::Description(const std::string& type, int fd) {
    // None current while it is read: the library would hand back the current
    // one again for the same type and descriptor, which two would then free.
    TERMINAL* const before = set_curterm(nullptr);
    int lookup = 0;
    const int found = setupterm(type.c_str(), fd, &lookup);
    term_ = cur_term;
    set_curterm(before);
    if (found != 0 || term_ == nullptr) throw std::runtime_error("unknown terminal type " + type);
    const Current current(term_);
    cupRaw_ = raw("cup");
    hpaRaw_ = raw("hpa");
    vpaRaw_ = raw("vpa");
    cufRaw_ = raw("cuf");
    setafRaw_ = raw("setaf");
    setabRaw_ = raw("setab");
    cuf1 = sent(raw("cuf1").c_str());
    cub1 = sent(raw("cub1").c_str());
    cuu1 = sent(raw("cuu1").c_str());
    cud1 = sent(raw("cud1").c_str());
    cr = sent(raw("cr").c_str());
    el = sent(raw("el").c_str());
    ed = sent(raw("ed").c_str());
    clear = sent(raw("clear").c_str());
    sgr0 = sent(raw("sgr0").c_str());
    blink = sent(raw("blink").c_str());
    bold = sent(raw("bold").c_str());
    smacs = sent(raw("smacs").c_str());
    rmacs = sent(raw("rmacs").c_str());
    enacs = sent(raw("enacs").c_str());
    smcup = sent(raw("smcup").c_str());
    rmcup = sent(raw("rmcup").c_str());
    cnorm = sent(raw("cnorm").c_str());
    ich1 = sent(raw("ich1").c_str());
    if (const std::string ich = raw("ich"); ich1.empty() && !ich.empty()) ich1 = sent(tiparm(ich.c_str(), 1));
    bel = sent(raw("bel").c_str());
    backgroundErase = flag("bce");
    autoMargins = flag("am");
    wrapWaits = flag("xenl");
    colours = tigetnum(const_cast<char*>("colors"));
    if (colours < 0) colours = 0;
    sizeRows = std::max(0, tigetnum(const_cast<char*>("lines")));
    sizeCols = std::max(0, tigetnum(const_cast<char*>("cols")));
    // acsc: pairs of a letter of the line drawing set and what the terminal
    // draws it with.
    const std::string acsc = raw("acsc");
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
        const auto letter = static_cast<unsigned char>(acsc[i]);
        if (letter < lineDrawing.size()) lineDrawing[letter] = acsc[i + 1];
    }
}

Description::~Description() {
    if (term_ == nullptr) return;
    TERMINAL* const before = set_curterm(term_);
    del_curterm(term_);
    set_curterm(before == term_ ? nullptr : before);
}

const std::string& Description::numbered(int which, const std::string& cap, int a, int b) const {
    auto [at, added] = numbered_.try_emplace({which, a, b});
    if (added && !cap.empty()) {
        const Current current(term_);
        at->second = sent(tiparm(cap.c_str(), a, b));
    }
    return at->second;
}

}  // namespace terminal
