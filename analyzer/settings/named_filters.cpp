#include "settings/named_filters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace AnalyzerProject {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

enum class LineKind { Blank, Comment, Header, Key, Other };

struct LineInfo {
    LineKind kind = LineKind::Other;
    std::string_view name;  // section name of a header, key of a key line
    std::string_view value; // value of a key line
    size_t equals = 0;      // position of the first "=" of a key line
};

LineInfo Classify(std::string_view line)
{
    LineInfo info;
    const std::string_view t = Trim(line);
    if (t.empty()) {
        info.kind = LineKind::Blank;
    } else if (t.front() == ';' || t.front() == '#') {
        info.kind = LineKind::Comment;
    } else if (t.front() == '[') {
        info.kind = LineKind::Header;
        std::string_view name = t.substr(1);
        name = name.substr(0, name.find(']'));
        info.name = Trim(name);
    } else if (const size_t equals = line.find('='); equals != std::string_view::npos) {
        info.kind = LineKind::Key;
        info.equals = equals;
        info.name = Trim(line.substr(0, equals));
        info.value = Trim(line.substr(equals + 1));
        if (info.name.empty())
            info.kind = LineKind::Other;
    }
    return info;
}

// Makes `folder` and every missing folder above it: 0, or the system's error number.
int MakeFolders(const std::string& folder)
{
    if (folder.empty() || folder == "/")
        return 0;
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0)
        if (const int error = MakeFolders(folder.substr(0, slash)))
            return error;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

// Every byte of `bytes` to `fd`: 0, or the system's error number.
int WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

IniText IniText::Parse(std::string_view contents)
{
    IniText text;
    if (contents.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.byteOrderMark = true;
        contents.remove_prefix(kByteOrderMark.size());
    }
    bool firstEnd = true;
    while (!contents.empty()) {
        const size_t end = contents.find('\n');
        std::string_view line = contents.substr(0, end);
        if (end != std::string_view::npos && firstEnd) {
            text.crlf = !line.empty() && line.back() == '\r';
            firstEnd = false;
        }
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        text.lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        contents.remove_prefix(end + 1);
    }
    return text;
}

std::string IniText::Serialize() const
{
    const std::string_view eol = crlf ? "\r\n" : "\n";
    std::string out;
    if (byteOrderMark)
        out += kByteOrderMark;
    for (const std::string& line : lines) {
        out += line;
        out += eol;
    }
    return out;
}

std::optional<IniText::SectionRange> IniText::FindSection(std::string_view section) const
{
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineInfo info = Classify(lines[i]);
        if (info.kind != LineKind::Header || !SameName(info.name, section))
            continue;
        size_t end = i + 1;
        while (end < lines.size() && Classify(lines[end]).kind != LineKind::Header)
            ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

std::vector<NamedFilter> IniText::Entries(std::string_view section) const
{
    std::vector<NamedFilter> entries;
    if (const auto range = FindSection(section)) {
        for (size_t i = range->header + 1; i < range->end; ++i) {
            const LineInfo info = Classify(lines[i]);
            if (info.kind == LineKind::Key)
                entries.push_back({std::string(info.name), std::string(info.value)});
        }
    }
    return entries;
}

std::optional<std::string> IniText::Value(std::string_view section, std::string_view key) const
{
    if (const auto range = FindSection(section)) {
        for (size_t i = range->header + 1; i < range->end; ++i) {
            const LineInfo info = Classify(lines[i]);
            if (info.kind == LineKind::Key && info.name == key)
                return std::string(info.value);
        }
    }
    return std::nullopt;
}

std::string IniText::KeyProblem(std::string_view key)
{
    if (key.empty())
        return "a name cannot be empty";
    if (key.find_first_of("\r\n") != std::string_view::npos)
        return "a name cannot hold a line break";
    if (key.find('=') != std::string_view::npos)
        return "a name cannot hold \"=\"";
    if (IsBlank(key.front()) || IsBlank(key.back()))
        return "a name cannot begin or end with a blank";
    if (key.front() == ';' || key.front() == '#' || key.front() == '[')
        return std::string("a name cannot begin with \"") + key.front() + "\"";
    return {};
}

std::string IniText::ValueProblem(std::string_view value)
{
    if (value.find_first_of("\r\n") != std::string_view::npos)
        return "a rule cannot hold a line break";
    return {};
}

bool IniText::Set(std::string_view section, std::string_view key, std::string_view value)
{
    if (!ValidKey(key) || !ValidValue(value) || Trim(section).empty() ||
        section.find_first_of("]\r\n") != std::string_view::npos)
        return false;
    value = Trim(value);
    const auto range = FindSection(section);
    if (!range) {
        if (!lines.empty() && Classify(lines.back()).kind != LineKind::Blank)
            lines.emplace_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(std::string(key) + "=" + std::string(value));
        return true;
    }
    size_t last = range->header;
    for (size_t i = range->header + 1; i < range->end; ++i) {
        const LineInfo info = Classify(lines[i]);
        if (info.kind == LineKind::Key && info.name == key) {
            // The key as it was written, then the new value.
            lines[i] = lines[i].substr(0, info.equals + 1) + std::string(value);
            return true;
        }
        if (info.kind != LineKind::Blank)
            last = i;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), std::string(key) + "=" + std::string(value));
    return true;
}

bool IniText::Remove(std::string_view section, std::string_view key)
{
    const auto range = FindSection(section);
    if (!range)
        return false;
    const auto first = lines.begin() + static_cast<std::ptrdiff_t>(range->header + 1);
    const auto last = lines.begin() + static_cast<std::ptrdiff_t>(range->end);
    const auto kept = std::remove_if(first, last, [key](const std::string& line) {
        const LineInfo info = Classify(line);
        return info.kind == LineKind::Key && info.name == key;
    });
    if (kept == last)
        return false;
    lines.erase(kept, last);
    return true;
}

QString NamedFilters::DefaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/corvane/" + kFileName;
}

NamedFilters::NamedFilters(QString filePath)
    : path(std::move(filePath))
{
}

IniText NamedFilters::Read(int* error) const
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && error)
            *error = errno;
        return {};
    }
    std::string contents;
    char block[16384];
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = errno;
        if (n <= 0)
            break;
        contents.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    if (failure) {
        if (error)
            *error = failure;
        return {};
    }
    return IniText::Parse(contents);
}

int NamedFilters::Write(const IniText& text) const
{
    // A settings file that is a link is written where the link points.
    const QFileInfo info(path);
    const QString real = info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath()
                                                                                  : info.absoluteFilePath();
    const std::string target = QFile::encodeName(real).toStdString();
    const size_t slash = target.rfind('/');
    const std::string folder = target.substr(0, slash);
    if (const int error = MakeFolders(folder))
        return error;
    std::string pattern = folder + "/." + target.substr(slash + 1) + ".partial-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return errno;
    // The permissions of the file it replaces, or those a new file gets.
    struct stat old;
    mode_t mode;
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    int error = WriteAll(fd, text.Serialize());
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(pattern.c_str(), target.c_str()) != 0)
        error = errno;
    if (error)
        ::unlink(pattern.c_str());
    return error;
}

QString NamedFilters::Unstorable(const QString& name, const QString& value)
{
    std::string problem = IniText::KeyProblem(name.toStdString());
    if (problem.empty())
        problem = IniText::ValueProblem(value.toStdString());
    return QString::fromStdString(problem);
}

std::vector<NamedFilter> NamedFilters::List() const { return Read().Entries(kSection); }

QString NamedFilters::Value(const QString& name) const
{
    const std::optional<std::string> value = Read().Value(kSection, name.toStdString());
    return value ? QString::fromStdString(*value) : QString();
}

bool NamedFilters::Save(const QString& name, const QString& value, QString* error) const
{
    return SaveSetting(kSection, name, value, error);
}

bool NamedFilters::SaveSetting(std::string_view section, const QString& name, const QString& value,
                               QString* error) const
{
    if (error)
        error->clear();
    int failure = 0;
    IniText text = Read(&failure);
    if (!failure) {
        if (!text.Set(section, name.toStdString(), value.toStdString()))
            return false;
        failure = Write(text);
    }
    if (failure && error)
        *error = SystemError(failure);
    return failure == 0;
}

bool NamedFilters::Remove(const QString& name, QString* error) const
{
    if (error)
        error->clear();
    int failure = 0;
    IniText text = Read(&failure);
    if (!failure) {
        if (!text.Remove(kSection, name.toStdString()))
            return false;
        failure = Write(text);
    }
    if (failure && error)
        *error = SystemError(failure);
    return failure == 0;
}

} // namespace AnalyzerProject
