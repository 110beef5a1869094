// Named filters in the settings file: file order, replacing in place, removing lines,
// other sections and odd lines kept, a missing file, CRLF line ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "refusing_folders.h"
#include "settings/capture_settings.h"
#include "settings/named_filters.h"
#include "tiny_filesystem.h"

using namespace AnalyzerProject;

namespace {

class NamedFiltersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString Path() const { return dir.filePath("config/analyzer.ini"); }

    void WriteFile(const std::string& contents) const
    {
        QDir().mkpath(dir.filePath("config"));
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents.data(), static_cast<qint64>(contents.size()));
    }

    std::string ReadFile() const
    {
        QFile file(Path());
        if (!file.open(QIODevice::ReadOnly))
            return "<missing>";
        return file.readAll().toStdString();
    }

    static std::vector<std::string> NamesOf(const std::vector<NamedFilter>& list)
    {
        std::vector<std::string> names;
        for (const NamedFilter& f : list)
            names.push_back(f.name);
        return names;
    }

    QTemporaryDir dir;
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(NamedFiltersTest, MissingFileHasNoFiltersAndIsCreatedBySave)
{
    NamedFilters filters(Path());
    EXPECT_TRUE(filters.List().empty());
    EXPECT_EQ(filters.Value("sip"), "");
    EXPECT_FALSE(filters.Remove("sip"));
    EXPECT_EQ(ReadFile(), "<missing>");

    ASSERT_TRUE(filters.Save("sip", "udp port 5060"));
    EXPECT_EQ(ReadFile(), "[filters]\nsip=udp port 5060\n");
    EXPECT_EQ(filters.Value("sip"), "udp port 5060");
}

TEST_F(NamedFiltersTest, ListsInFileOrderAndKeepsEverythingElse)
{
    WriteFile("; settings\n"
              "[general]\n"
              "zeta=1\n"
              "\n"
              "[Filters]\n"
              "sip = udp port 5060\n"
              "no equals sign here\n"
              "rtp=udp portrange 10000-20000\n"
              "# a comment=not a filter\n"
              "alpha=host 10.0.0.1 and (port 5060 or port 5061)\n"
              "=no name\n"
              "\n"
              "[other]\n"
              "k=v\n");
    NamedFilters filters(Path());
    const std::vector<NamedFilter> list = filters.List();
    EXPECT_EQ(NamesOf(list), (Names{"sip", "rtp", "alpha"}));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].value, "udp port 5060");
    EXPECT_EQ(filters.Value("sip"), "udp port 5060");
    EXPECT_EQ(filters.Value("alpha"), "host 10.0.0.1 and (port 5060 or port 5061)");
    EXPECT_EQ(filters.Value("zeta"), ""); // another section's key
    EXPECT_EQ(filters.Value("k"), "");

    // Replacing keeps the line where it is, as one line.
    ASSERT_TRUE(filters.Save("rtp", "udp"));
    // A new name goes after the section's last line, before the blank line.
    ASSERT_TRUE(filters.Save("beta", "tcp port 5060"));
    ASSERT_TRUE(filters.Remove("sip"));
    EXPECT_EQ(ReadFile(), "; settings\n"
                          "[general]\n"
                          "zeta=1\n"
                          "\n"
                          "[Filters]\n"
                          "no equals sign here\n"
                          "rtp=udp\n"
                          "# a comment=not a filter\n"
                          "alpha=host 10.0.0.1 and (port 5060 or port 5061)\n"
                          "=no name\n"
                          "beta=tcp port 5060\n"
                          "\n"
                          "[other]\n"
                          "k=v\n");
    EXPECT_EQ(NamesOf(filters.List()), (Names{"rtp", "alpha", "beta"}));
    EXPECT_EQ(filters.Value("sip"), "");
}

TEST_F(NamedFiltersTest, SaveReplacesWithoutASecondLine)
{
    NamedFilters filters(Path());
    ASSERT_TRUE(filters.Save("sip", "udp port 5060"));
    ASSERT_TRUE(filters.Save("rtp", "udp"));
    ASSERT_TRUE(filters.Save("sip", "udp port 5070"));
    EXPECT_EQ(ReadFile(), "[filters]\nsip=udp port 5070\nrtp=udp\n");
    EXPECT_EQ(NamesOf(filters.List()), (Names{"sip", "rtp"}));
}

TEST_F(NamedFiltersTest, CrlfLinesReadAndWrittenAsCrlf)
{
    WriteFile("[filters]\r\nsip=udp port 5060\r\nrtp=udp\r\n[x]\r\ny=z\r\n");
    NamedFilters filters(Path());
    const std::vector<NamedFilter> list = filters.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].value, "udp port 5060");
    EXPECT_EQ(list[1].value, "udp");
    ASSERT_TRUE(filters.Save("tcp", "tcp"));
    ASSERT_TRUE(filters.Remove("sip"));
    EXPECT_EQ(ReadFile(), "[filters]\r\nrtp=udp\r\ntcp=tcp\r\n[x]\r\ny=z\r\n");
}

TEST_F(NamedFiltersTest, NamesThatWouldNotReadBackAreRefused)
{
    NamedFilters filters(Path());
    for (const char* name : {"", " sip", "sip ", "a=b", "[x]", ";c", "#c", "a\nb"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(filters.Save(name, "udp"));
    }
    EXPECT_FALSE(filters.Save("sip", "udp\nport 5060"));
    EXPECT_EQ(ReadFile(), "<missing>");
    // Non-ASCII names and values are kept as UTF-8.
    ASSERT_TRUE(filters.Save(QString::fromUtf8("büro"), QString::fromUtf8("host 10.0.0.1 # ü")));
    EXPECT_EQ(filters.Value(QString::fromUtf8("büro")), QString::fromUtf8("host 10.0.0.1 # ü"));
}

// Every name the file's format cannot carry has a reason to show; the names and rules it can
// carry (any other punctuation, inner blanks, UTF-8) have none and read back exactly.
TEST_F(NamedFiltersTest, EveryNameTheFileCannotHoldHasAReason)
{
    const struct {
        const char* name;
        const char* rule;
        const char* reason; // "" when it is stored
    } cases[] = {
        {"a=b", "udp", "a name cannot hold \"=\""},
        {"=b", "udp", "a name cannot hold \"=\""},
        {"a\nb", "udp", "a name cannot hold a line break"},
        {"a\rb", "udp", "a name cannot hold a line break"},
        {" sip", "udp", "a name cannot begin or end with a blank"},
        {"sip ", "udp", "a name cannot begin or end with a blank"},
        {"sip\t", "udp", "a name cannot begin or end with a blank"},
        {"[x]", "udp", "a name cannot begin with \"[\""},
        {";c", "udp", "a name cannot begin with \";\""},
        {"#c", "udp", "a name cannot begin with \"#\""},
        {"", "udp", "a name cannot be empty"},
        {"sip", "udp\nport 5060", "a rule cannot hold a line break"},
        {"a;b#c[d]", "udp", ""},
        {"two words", "udp and port 5060", ""},
        {"back\\slash \"quoted\"", "host 10.0.0.1", ""},
        {"\xC3\xA9t\xC3\xA9", "tcp", ""},
    };
    NamedFilters filters(Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(NamedFilters::Unstorable(name, c.rule).toStdString(), c.reason);
        EXPECT_EQ(filters.Save(name, c.rule), *c.reason == 0);
        if (*c.reason == 0)
            EXPECT_EQ(filters.Value(name), c.rule);
    }
    EXPECT_EQ(NamesOf(filters.List()), (Names{"a;b#c[d]", "two words", "back\\slash \"quoted\"", "\xC3\xA9t\xC3\xA9"}));
}

// A settings file that cannot be rewritten: Save and Remove answer false with the system's
// reason, and the file keeps what it had; nothing else is left in its folder.
TEST(NamedFiltersWrite, AReadOnlyFolderOrAFullDiskFailsWithTheReasonAndKeepsTheFile)
{
    const std::string kept = "[general]\nx=1\n\n[filters]\nsip=udp port 5060\n";
    const struct {
        const char* what;
        const char* reason;
    } cases[] = {{"read-only", "Read-only file system"}, {"full", "No space left on device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TinyFilesystem disk(16);
        if (!disk.Mounted())
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        const QString path = QString::fromStdString(disk.Path("analyzer.ini"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(kept.data(), static_cast<qint64>(kept.size()));
        }
        const std::string folder = QFileInfo(path).absolutePath().toStdString();
        QStringList entries{"analyzer.ini"};
        if (std::string(c.what) == "full") {
            ASSERT_TRUE(testsupport::FillUp(disk.Path("filler")));
            entries << "filler";
        } else {
            ASSERT_TRUE(testsupport::RemountReadOnly(folder));
        }
        entries.sort();

        NamedFilters filters(path);
        QString error = "stale";
        EXPECT_FALSE(filters.Save("rtp", "udp portrange 10000-20000", &error));
        EXPECT_EQ(error, c.reason);
        error = "stale";
        EXPECT_FALSE(filters.Remove("sip", &error));
        EXPECT_EQ(error, c.reason);
        // A name the file cannot hold, or one that is not there, is no failure of the disk.
        EXPECT_FALSE(filters.Save("a=b", "udp", &error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_FALSE(filters.Remove("nope", &error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), kept);
        QStringList now = disk.Entries();
        now.sort();
        EXPECT_EQ(now, entries);
        EXPECT_EQ(filters.Value("sip"), "udp port 5060");

        // A folder that cannot be made says so too.
        NamedFilters elsewhere(QString::fromStdString(disk.Path("config/analyzer.ini")));
        EXPECT_FALSE(elsewhere.Save("sip", "udp", &error));
        EXPECT_EQ(error, c.reason);
    }
}

// A settings file that cannot be read is not replaced by one made of nothing.
TEST_F(NamedFiltersTest, AFileThatCannotBeReadIsNotOverwritten)
{
    QDir().mkpath(Path()); // a folder where the file should be
    NamedFilters filters(Path());
    QString error;
    EXPECT_FALSE(filters.Save("sip", "udp", &error));
    EXPECT_EQ(error, "Is a directory");
    EXPECT_FALSE(filters.Remove("sip", &error));
    EXPECT_EQ(error, "Is a directory");
    EXPECT_TRUE(QFileInfo(Path()).isDir());
}

TEST(IniTextTest, ParsesAnyTextAndWritesItBack)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"a", "a\n"},
        {"a\n\n", "a\n\n"},
        {"\xEF\xBB\xBF[filters]\nk=v", "\xEF\xBB\xBF[filters]\nk=v\n"},
        {"x\r\ny\nz", "x\r\ny\r\nz\r\n"},
        {"a\r\r\nb", "a\r\nb\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(IniText::Parse(c.in).Serialize(), c.out);
    }
    const IniText bom = IniText::Parse("\xEF\xBB\xBF[filters]\nk=v");
    ASSERT_EQ(bom.Entries("filters").size(), 1u);
    EXPECT_EQ(bom.Entries("filters")[0].name, "k");
    // Only the first section of a name is used.
    const IniText twice = IniText::Parse("[filters]\na=1\n[filters]\nb=2\n");
    ASSERT_EQ(twice.Entries("filters").size(), 1u);
    EXPECT_EQ(twice.Entries("filters")[0].name, "a");
}

TEST(NamedFiltersPath, DefaultIsTheSettingsFileInTheConfigFolder)
{
    const QString path = NamedFilters::DefaultPath();
    EXPECT_TRUE(path.endsWith("/corvane/analyzer.ini")) << path.toStdString();
    EXPECT_TRUE(QDir::isAbsolutePath(path)) << path.toStdString();
}

// The store limit of live captures: "[capture]" "store_limit_mb", in megabytes; anything but
// a whole number from 1 up means the default, 80 % of physical memory less what the program
// uses.
TEST(CaptureSettingsStoreLimit, ParsesWholeMegabytesOnly)
{
    EXPECT_EQ(CaptureSettings::ParseStoreLimitMb("512"), std::optional<uint64_t>(512));
    EXPECT_EQ(CaptureSettings::ParseStoreLimitMb("1"), std::optional<uint64_t>(1));
    EXPECT_EQ(CaptureSettings::ParseStoreLimitMb("0040"), std::optional<uint64_t>(40));
    EXPECT_EQ(CaptureSettings::ParseStoreLimitMb("9999999999999"), std::optional<uint64_t>(9999999999999ull));
    for (const char* bad : {"", "0", "000", "-1", "+5", "5MB", "5 MB", "5.5", " 5", "0x10", "abc",
                            "99999999999999", "18446744073709551617"})
        EXPECT_EQ(CaptureSettings::ParseStoreLimitMb(bad), std::nullopt) << bad;
}

TEST(CaptureSettingsStoreLimit, DefaultLeavesAFifthOfTheMemoryFree)
{
    constexpr uint64_t GiB = 1024ull * 1024 * 1024;
    // 16 GiB: 80 % is 13743895344 bytes; less 1 GiB in use, 12083 MB.
    EXPECT_EQ(CaptureSettings::DefaultStoreLimitMb(16 * GiB, 1 * GiB), 12083u);
    EXPECT_EQ(CaptureSettings::DefaultStoreLimitMb(16 * GiB, 0), 13107u);
    // A machine with almost nothing left still gets the smallest default.
    EXPECT_EQ(CaptureSettings::DefaultStoreLimitMb(100 * 1048576ull, 90 * 1048576ull), 64u);
    EXPECT_EQ(CaptureSettings::DefaultStoreLimitMb(0, 0), 64u);

    const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t mb = CaptureSettings::DefaultStoreLimitMb();
    EXPECT_GE(mb, CaptureSettings::kMinimumDefaultMb);
    if (physical / 5 * 4 / 1048576 > CaptureSettings::kMinimumDefaultMb) {
        EXPECT_LE(mb * 1048576, physical / 5 * 4);
    }
}

TEST_F(NamedFiltersTest, StoreLimitComesFromTheCaptureSectionAndTheFiltersStayAsTheyAre)
{
    // A missing file, a missing key and a bad value: the default (within a megabyte or two
    // of what the program uses meanwhile).
    const auto nearDefault = [](uint64_t mb) {
        const uint64_t d = CaptureSettings::DefaultStoreLimitMb();
        return mb + 4 >= d && mb <= d + 4;
    };
    EXPECT_TRUE(nearDefault(CaptureSettings::ReadStoreLimitMb(Path())));
    WriteFile("[filters]\nsip=udp port 5060\n[capture]\nother=1\n");
    EXPECT_TRUE(nearDefault(CaptureSettings::ReadStoreLimitMb(Path())));
    WriteFile("[filters]\nsip=udp port 5060\n[capture]\nstore_limit_mb=lots\n");
    EXPECT_TRUE(nearDefault(CaptureSettings::ReadStoreLimitMb(Path())));

    WriteFile("[filters]\nsip=udp port 5060\n\n[Capture]\nstore_limit_mb = 256\n");
    EXPECT_EQ(CaptureSettings::ReadStoreLimitMb(Path()), 256u);
    // The named filters neither see nor lose the capture section.
    NamedFilters filters(Path());
    EXPECT_EQ(NamesOf(filters.List()), (Names{"sip"}));
    ASSERT_TRUE(filters.Save("rtp", "udp portrange 10000-20000"));
    EXPECT_EQ(ReadFile(), "[filters]\nsip=udp port 5060\nrtp=udp portrange 10000-20000\n\n[Capture]\n"
                          "store_limit_mb = 256\n");
    EXPECT_EQ(CaptureSettings::ReadStoreLimitMb(Path()), 256u);
}
