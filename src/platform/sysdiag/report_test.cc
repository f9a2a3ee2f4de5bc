// The diagnostics report of fixture machines: layout, verbosity and missing facts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/sysdiag/machine_info.h"
#include "platform/sysdiag/report.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;

// Builds small /proc and /sys trees in a temporary directory, gathers a machine from them and
// compares the printed report or the gathered fields with known values. two_cpu_machine lays down
// the complete machine that two of the tests start from, and a test adds further files before it
// gathers. report() captures the output in memory, so whole reports can be compared as strings.
// The last test reads the machine it runs on instead, and therefore needs a readable /proc there.
void put(const testkit::temp_dir& root, const std::string& rel, const std::string& text) {
    fs::path p = fs::path(root.path()) / rel;
    fs::create_directories(p.parent_path());
    root.write(rel, text);
}

std::string report(const sysdiag::machine_info& m, int verbosity) {
    char* buf = nullptr;
    size_t len = 0;
    // The stream allocates and grows `buf` itself. Pointer and length are settled once fclose has
    // run, so the string is built after it, and the buffer then has to be freed here.
    std::FILE* f = open_memstream(&buf, &len);
    sysdiag::write_report(f, m, verbosity);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// A complete machine without a memory block directory or a PCI name database. Its memory size
// therefore comes from MemTotal and its PCI device gets a generic class name, until a test adds
// those files.
void two_cpu_machine(const testkit::temp_dir& root) {
    put(root, "proc/cpuinfo",
        "processor\t: 0\nmodel name\t: Test CPU 3000\ncpu MHz\t\t: 2999.6\nphysical id\t: 0\n"
        "core id\t\t: 0\n\nprocessor\t: 1\nmodel name\t: Test CPU 3000\ncpu MHz\t\t: 1200.0\n"
        "physical id\t: 0\ncore id\t\t: 1\n\n");
    put(root, "proc/meminfo", "MemTotal:        8388608 kB\nMemFree:  1 kB\n");
    put(root, "proc/sys/kernel/ostype", "Linux\n");
    put(root, "proc/sys/kernel/osrelease", "6.1.0-test\n");
    put(root, "sys/class/dmi/id/sys_vendor", "Acme\n");
    put(root, "sys/class/dmi/id/product_name", "Box 9\n");
    put(root, "sys/class/dmi/id/bios_vendor", "Acme BIOS\n");
    put(root, "sys/class/dmi/id/bios_version", "1.2\n");
    put(root, "sys/class/dmi/id/bios_date", "01/02/2026\n");
    std::string c = "sys/devices/system/cpu/cpu0/cache/index0/";
    put(root, c + "level", "1\n");
    put(root, c + "type", "Data\n");
    put(root, c + "size", "32K\n");
    put(root, c + "ways_of_associativity", "8\n");
    put(root, c + "coherency_line_size", "64\n");
    put(root, c + "shared_cpu_list", "0\n");
    // The identifiers have the "0x" prefix that sysfs uses, so this also exercises the prefix
    // handling in read_int.
    std::string d = "sys/bus/pci/devices/0000:00:01.0/";
    put(root, d + "vendor", "0x8086\n");
    put(root, d + "device", "0x7000\n");
    put(root, d + "class", "0x060100\n");
}

TEST(SysdiagReport, BasicAndVerbose) {
    testkit::temp_dir root;
    two_cpu_machine(root);
    auto m = sysdiag::gather_machine_info(root.path());
    ASSERT_TRUE(sysdiag::has_basics(m));
    // The expected text pins the conversions: 8388608 kB is 8192 Megabytes, and 2999.6 MHz rounds
    // to 3000. The column blanks count, so a change of width in the report has to be repeated
    // here.
    std::string basic =
        "System Configuration: Acme Box 9\n"
        "Operating system: Linux 6.1.0-test\n"
        "Memory size: 8192 Megabytes\n"
        "Processors: 2\n"
        "\n================================= Processors =================================\n"
        " CPU  Socket  Core       MHz  Model\n"
        "----  ------  ----  --------  -----\n"
        "   0       0     0      3000  Test CPU 3000\n"
        "   1       0     1      1200  Test CPU 3000\n";
    EXPECT_EQ(report(m, 0), basic);
    // The verbose report must begin with the basic one unchanged. The device prints as "bridge"
    // because no name database exists and class 060100 starts with 06.
    EXPECT_EQ(
        report(m, 2),
        basic +
            "\n=========================== Caches of processor 0 ============================\n"
            "Level  Type           Size  Ways  Line  Shared by\n"
            "-----  -----------  ------  ----  ----  ---------\n"
            "    1  Data            32K     8    64  0\n"
            "\n================================ PCI devices =================================\n"
            "Slot          Class   ID         Device\n"
            "------------  ------  ---------  ------\n"
            "0000:00:01.0  060100  8086:7000  bridge\n"
            "\n================================== Firmware ==================================\n"
            "Vendor:  Acme BIOS\nVersion: 1.2\nDate:    01/02/2026\n");
}

// Installed memory counts the online blocks, not what the kernel keeps for itself; the
// PCI name database may hold lines of any shape.
TEST(SysdiagReport, InstalledMemoryAndADamagedNameDatabase) {
    testkit::temp_dir root;
    two_cpu_machine(root);
    put(root, "sys/devices/system/memory/block_size_bytes", "8000000\n");  // 128 MB
    // Seventy blocks with number 3 offline leave 69 online, which makes the total differ from both
    // the full count and MemTotal.
    for (int i = 0; i < 70; ++i)
        put(root, "sys/devices/system/memory/memory" + std::to_string(i) + "/online",
            i == 3 ? "0\n" : "1\n");
    // Its name does not start with "memory", so it must not be counted as a block.
    put(root, "sys/devices/system/memory/auto_online_blocks", "online\n");
    // The odd lines cover separate paths: a vendor that is not hexadecimal, a device line that is
    // too short, a device that is not hexadecimal, a subsystem line with two tabs, and an overlong
    // vendor of which only "ffff" is read. The good device line comes after the bad ones, so a bad
    // line must not end its vendor's section.
    put(root, "usr/share/misc/pci.ids",
        "# comment\nzzzz  Not a vendor\n8086  Intel Corporation\n\tqq\n\tzzzz  Bad device\n"
        "\t7000  82371SB PIIX3 ISA\n\t\t1af4 1100  subsystem\nffffffffff  Too wide\n"
        "C 00  Unclassified device\n");
    auto m = sysdiag::gather_machine_info(root.path());
    // 69 blocks of 128 MB are 9043968 kB; the fixture's MemTotal of 8388608 must have been
    // replaced.
    EXPECT_EQ(m.memory_kb, 69u * 128 * 1024);
    ASSERT_EQ(m.pci.size(), 1u);
    EXPECT_EQ(m.pci[0].name, "Intel Corporation 82371SB PIIX3 ISA");
}

TEST(SysdiagReport, MissingBasicsAreProblems) {
    testkit::temp_dir root;
    // The file exists but lacks MemTotal, so this checks a missing line instead of a missing file.
    put(root, "proc/meminfo", "MemFree: 1 kB\n");
    auto m = sysdiag::gather_machine_info(root.path());
    EXPECT_FALSE(sysdiag::has_basics(m));
    // One problem is for the processors and one for the memory size; absent firmware, caches and
    // PCI devices add none.
    EXPECT_EQ(m.problems.size(), 2u);
    std::string r = report(m, 1);
    EXPECT_NE(r.find("System Configuration: unknown\n"), std::string::npos);
    EXPECT_NE(r.find("Memory size: unknown\n"), std::string::npos);
    EXPECT_NE(r.find("No DMI firmware information.\n"), std::string::npos);
}

TEST(SysdiagReport, ThisMachineHasBasics) {
    auto m = sysdiag::gather_machine_info();
    EXPECT_TRUE(sysdiag::has_basics(m));
    EXPECT_GT(m.cpus.size(), 0u);
}

}  // namespace
