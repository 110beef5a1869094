#include "sip/sip_prefilter.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace AnalyzerProject {

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The index of the first blank in s[from, n), or n.
size_t FindBlank(const char* s, size_t from, size_t n)
{
    if (from >= n)
        return n;
    const void* hit = std::memchr(s + from, ' ', n - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - s) : n;
}

// Whether a request line can be read from s[0, n) (no NUL inside), as the parser reads it.
bool RequestLineMayParse(const char* s, size_t n)
{
    // The method: everything up to the first blank, at least one byte.
    const size_t methodEnd = FindBlank(s, 0, n);
    if (methodEnd == n || methodEnd == 0)
        return false;
    // Two more bytes must follow the blank.
    if (methodEnd + 2 >= n)
        return false;
    // The URI reaches up to the next blank, which is looked for from the second byte after
    // the first blank on.
    const size_t uriEnd = FindBlank(s, methodEnd + 2, n);
    if (uriEnd == n)
        return false;
    // The URI as the parser keeps it, without leading blanks and line breaks: a scheme of
    // at least two letters, then ":".
    size_t at = methodEnd + 1;
    while (at < uriEnd && (IsBlankOrTab(s[at]) || IsLineBreak(s[at])))
        ++at;
    const size_t schemeStart = at;
    while (at < uriEnd && IsLetter(s[at]))
        ++at;
    if (at == uriEnd || s[at] != ':' || at - schemeStart < 2)
        return false;
    // The version: seven bytes at least, "SIP/" in any letter case, digits and dots, and a
    // line break.
    const size_t version = uriEnd + 1;
    if (version + 6 >= n)
        return false;
    if ((s[version] != 'S' && s[version] != 's') || (s[version + 1] != 'I' && s[version + 1] != 'i')
        || (s[version + 2] != 'P' && s[version + 2] != 'p') || s[version + 3] != '/')
        return false;
    for (size_t i = version + 4; i < n; ++i) {
        const char c = s[i];
        if (IsLineBreak(c))
            return true;
        if ((c < '0' || c > '9') && c != '.')
            return false;
    }
    return false;
}

// The parser's folding step on t[0, n) (t has no NUL inside; the end stands for it): up to
// the end of the headers (CR LF CR LF, CR CR or LF LF), a CR, LF or CR LF followed by blanks
// or tabs becomes blanks; the last three bytes never start a fold. After a fold the scan
// passes over the first byte that follows it unread.
void Unfold(char* t, size_t n)
{
    size_t i = 0;
    while (i < n) {
        if (i + 3 >= n)
            return;
        const char c0 = t[i], c1 = t[i + 1], c2 = t[i + 2], c3 = t[i + 3];
        if ((c0 == '\r' && c1 == '\n' && c2 == '\r' && c3 == '\n') || (c0 == '\r' && c1 == '\r')
            || (c0 == '\n' && c1 == '\n'))
            return;
        if ((c0 == '\r' && c1 == '\n' && IsBlankOrTab(c2)) || (c0 == '\r' && IsBlankOrTab(c1))
            || (c0 == '\n' && IsBlankOrTab(c1))) {
            t[i] = ' ';
            t[i + 1] = ' ';
            i += 2;
            while (i < n && IsBlankOrTab(t[i]))
                t[i++] = ' ';
            if (i >= n)
                return;
        }
        ++i;
    }
}

// The index of the first NUL, blank, tab, CR or LF in s[from, length), or length.
size_t NextSpecial(const char* s, size_t from, size_t length)
{
    size_t i = from;
#if defined(__SSE2__)
    const __m128i nul = _mm_setzero_si128();
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, blank)),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, tab),
                                                       _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        const int mask = _mm_movemask_epi8(hits);
        if (mask)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < length; ++i) {
        const char c = s[i];
        if (c == '\0' || c == ' ' || c == '\t' || IsLineBreak(c))
            return i;
    }
    return length;
}

// Whether the CR or LF at s[at] starts a fold (a line break, CR LF included, followed by a
// blank or tab). `length` bytes are readable; a NUL is never a blank.
bool FoldAt(const char* s, size_t at, size_t length)
{
    size_t next = at + 1;
    if (next < length && IsBlankOrTab(s[next]))
        return true;
    if (s[at] == '\r' && next < length && s[next] == '\n')
        return next + 1 < length && IsBlankOrTab(s[next + 1]);
    return false;
}

enum class Verdict { Refused, Passes, Unsure };

// The request line read straight from the raw bytes, in one pass that visits every byte up
// to the point of decision: Unsure as soon as a fold could change what is read (then the
// text is read again after folding, as the parser reads it).
Verdict RawRequestLine(const char* s, size_t length)
{
    // The method, up to the first blank. Tabs and line breaks that start no fold belong to it.
    size_t methodEnd = 0;
    for (size_t at = 0;; at = methodEnd + 1) {
        methodEnd = NextSpecial(s, at, length);
        if (methodEnd == length || s[methodEnd] == '\0')
            return Verdict::Refused;
        if (s[methodEnd] == ' ')
            break;
        if (IsLineBreak(s[methodEnd]) && FoldAt(s, methodEnd, length))
            return Verdict::Unsure;
    }
    if (methodEnd == 0)
        return Verdict::Refused;
    if (methodEnd + 2 >= length || s[methodEnd + 1] == '\0' || s[methodEnd + 2] == '\0')
        return Verdict::Refused;
    // The URI without its leading blanks and line breaks: a scheme of two letters or more, ":".
    size_t at = methodEnd + 1;
    for (; at < length && (IsBlankOrTab(s[at]) || IsLineBreak(s[at])); ++at) {
        // The URI ends at a blank from the second byte after the method's on.
        if (s[at] == ' ' && at >= methodEnd + 2)
            return Verdict::Refused;
        if (IsLineBreak(s[at]) && FoldAt(s, at, length))
            return Verdict::Unsure;
    }
    const size_t schemeStart = at;
    while (at < length && IsLetter(s[at]))
        ++at;
    if (at == length || s[at] != ':' || at - schemeStart < 2)
        return Verdict::Refused;
    // The blank that ends the URI.
    size_t uriEnd = at;
    for (size_t from = at + 1;; from = uriEnd + 1) {
        uriEnd = NextSpecial(s, from, length);
        if (uriEnd == length || s[uriEnd] == '\0')
            return Verdict::Refused;
        if (s[uriEnd] == ' ')
            break;
        if (IsLineBreak(s[uriEnd]) && FoldAt(s, uriEnd, length))
            return Verdict::Unsure;
    }
    // The version: seven bytes at least, "SIP/" in any letter case, digits and dots, and a
    // line break. No fold starts among these bytes before the line break.
    const size_t version = uriEnd + 1;
    for (size_t i = version; i <= version + 6; ++i)
        if (i >= length || s[i] == '\0')
            return Verdict::Refused;
    if ((s[version] != 'S' && s[version] != 's') || (s[version + 1] != 'I' && s[version + 1] != 'i')
        || (s[version + 2] != 'P' && s[version + 2] != 'p') || s[version + 3] != '/')
        return Verdict::Refused;
    for (size_t i = version + 4; i < length; ++i) {
        const char c = s[i];
        if (IsLineBreak(c))
            return Verdict::Passes;
        if ((c < '0' || c > '9') && c != '.')
            return Verdict::Refused;
    }
    return Verdict::Refused;
}

} // namespace

bool SipPrefilterPasses(const char* text, size_t length)
{
    if (!text)
        return false;
    size_t skipped = 0;
    while (skipped < length && IsLineBreak(text[skipped]))
        ++skipped;
    const char* s = text + skipped;
    const size_t rest = length - skipped;

    // A response: the first blank comes after "SIP/x.y" (offset 7 at least), the reason
    // phrase after the code, and the line ends with a CR or LF beyond both. Folding only
    // turns line breaks into blanks, so a text without a CR or LF there has none after it.
    if (rest >= 4 && std::memcmp(s, "SIP/", 4) == 0) {
        for (size_t at = 4;; ++at) {
            at = NextSpecial(s, at, rest);
            if (at == rest || s[at] == '\0')
                return false;
            if (at >= 9 && IsLineBreak(s[at]))
                return true;
        }
    }

    const Verdict raw = RawRequestLine(s, rest);
    if (raw != Verdict::Unsure)
        return raw == Verdict::Passes;
    // Read again what the parser reads, after its folding step.
    const size_t n = strnlen(s, rest);
    thread_local std::vector<char> unfolded;
    unfolded.assign(s, s + n);
    Unfold(unfolded.data(), n);
    return RequestLineMayParse(unfolded.data(), n);
}

} // namespace AnalyzerProject
