// Start-up, the volume entry, the disk events and the ways a handler ends.
#include "support/handler_fixture.h"

#include "platform/devices.h"

#include <filesystem>

namespace {

class Lifecycle : public HandlerFixture {};

DosList* find_volume_entry(const char* name) {
    DosList* list = LockDosList(LDF_VOLUMES | LDF_READ);
    DosList* volume = FindDosEntry(list, name, LDF_VOLUMES);
    UnLockDosList(LDF_VOLUMES | LDF_READ);
    return volume;
}

TEST_F(Lifecycle, StartsAnswersAndAnnouncesItsVolume) {
    PacketResult r = start("SERVER=host EXPORT=/data LOG=$LOG");
    ASSERT_EQ(r.res1, DOSTRUE);
    EXPECT_EQ(r.res2, 0);
    EXPECT_EQ(node()->dn_Task, port());

    // Without VOLUME the volume is named after the device; it answers through the same port.
    DosList* volume = find_volume_entry("NFS0");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->dol_Type, DLT_VOLUME);
    EXPECT_EQ(volume->dol_DiskType, 0x4E465300);
    EXPECT_EQ(volume->dol_Task, port());
    EXPECT_EQ(input_event_classes(), std::vector<UBYTE>{IECLASS_DISKINSERTED});

    // The fixture's host zone is UTC0, which the system source reports on this platform.
    std::vector<std::string> log = log_messages();
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[0], "==== corvane 1.2.4 build 28 (09.12.2026) avviato ====");
    EXPECT_EQ(log[1], "   fuso di sistema dalla variabile TZ");
    EXPECT_EQ(log[2], "   fuso orario: UTC0 (sistema)");
    EXPECT_EQ(log[3], "   device=NFS0 volume=NFS0 server=host export=/data uid=65534 gid=65534 "
                      "rsize=16384");
    EXPECT_EQ(log[4], "   timeout=10 case=INSENSITIVE charset=LATIN1 sync=NO readonly=no "
                      "notifypoll=4 par=4 umask=022");
    EXPECT_EQ(log[5], "   uaemeta=YES uaefsdb=NO hard=NO");
    EXPECT_EQ(log[6].rfind("   indirizzi: processo=", 0), 0u) << log[6];

    die();
    EXPECT_EQ(find_volume_entry("NFS0"), nullptr);
    EXPECT_EQ(input_event_classes(),
              (std::vector<UBYTE>{IECLASS_DISKINSERTED, IECLASS_DISKREMOVED}));
}

TEST_F(Lifecycle, RefusesBadStartupsWithBadTemplateAndLogsNothing) {
    const char* cases[] = {
        "SERVER=host LOG=$LOG",                   // no EXPORT
        "EXPORT=/data LOG=$LOG",                  // no SERVER
        "SERVER=host EXPORT=/e FOO=1 LOG=$LOG",   // a keyword outside the template
        "SERVER=host EXPORT=/e UID=12x LOG=$LOG", // not a number
        "SERVER=host EXPORT=/e LOG=$LOG TZ",      // a keyword without its value
        "a b c LOG=$LOG",                         // too many words
    };
    for (const char* startup : cases) {
        PacketResult r = start(startup);
        EXPECT_EQ(r.res1, DOSFALSE) << startup;
        EXPECT_EQ(r.res2, ERROR_BAD_TEMPLATE) << startup;
        EXPECT_EQ(node(), nullptr) << "the refused DeviceNode is taken back";
        EXPECT_FALSE(std::filesystem::exists(log_path())) << startup;
    }
    EXPECT_TRUE(input_event_classes().empty());
}

TEST_F(Lifecycle, AStartupValueThatIsASmallNumberGivesNoOptions) {
    MountEntry entry;
    entry.device_name = "NFS0";
    entry.startup_value = 1024;
    PacketResult r = start(std::move(entry));
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_BAD_TEMPLATE);
}

TEST_F(Lifecycle, TakesTheDeviceNameFromThePacketOrTheNode) {
    struct Case {
        const char* packet_name;
        std::string expected;
    } cases[] = {
        {"NFS0:", "NFS0"},
        {"A:B", "A"},
        {"", "NODE"},  // nothing in the packet: the DeviceNode's own name
        {":", "NODE"}, // only a colon: likewise
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQR",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJK"},
    };
    for (const Case& c : cases) {
        MountEntry entry;
        entry.device_name = "NODE";
        entry.startup = "SERVER=h EXPORT=/e VOLUME=Work LOG=" + log_path();
        entry.startup_name = c.packet_name;
        ASSERT_EQ(start(std::move(entry)).res1, DOSTRUE) << c.packet_name;
        EXPECT_TRUE(log_has("   device=" + c.expected +
                            " volume=Work server=h export=/e uid=65534 gid=65534 rsize=16384"))
            << c.packet_name;
        die();
        std::filesystem::remove(log_path());
    }
}

TEST_F(Lifecycle, RunsWithoutAVolumeWhenTheListRefusesIt) {
    // A volume of the same name is already in the list.
    DosList* other = MakeDosEntry("Work", DLT_VOLUME);
    LockDosList(LDF_VOLUMES | LDF_WRITE);
    ASSERT_TRUE(AddDosEntry(other));
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);

    ASSERT_EQ(start("SERVER=h EXPORT=/e VOLUME=Work LOG=$LOG").res1, DOSTRUE);
    EXPECT_TRUE(log_has("!! impossibile creare il volume Work"));
    EXPECT_TRUE(input_event_classes().empty());
    PacketResult r = dos().CurrentVolume();
    EXPECT_EQ(r.res1, 0);
    EXPECT_EQ(r.res2, 0);
    EXPECT_EQ(send(ACTION_IS_FILESYSTEM).res1, DOSTRUE) << "serves packets all the same";
    die();

    LockDosList(LDF_VOLUMES | LDF_WRITE);
    RemDosEntry(other);
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    FreeDosEntry(other);
}

TEST_F(Lifecycle, DieIsAnsweredLastAfterTheDeviceIsReleased) {
    ASSERT_EQ(start("SERVER=h EXPORT=/e LOG=$LOG").res1, DOSTRUE);
    DeviceNode* device = node();
    // Both packets are on the port before the handler can look: DIE first, another behind it.
    Forbid();
    AsyncPacket die_packet(port(), ACTION_DIE, {});
    AsyncPacket behind(port(), ACTION_IS_FILESYSTEM, {});
    Permit();

    PacketResult r = die_packet.wait();
    EXPECT_EQ(r.res1, DOSTRUE);
    EXPECT_EQ(r.res2, 0);
    EXPECT_EQ(device->dn_Task, nullptr) << "cleared before the DIE answer";
    ASSERT_TRUE(behind.answered()) << "every waiting packet is answered before DIE";
    EXPECT_EQ(behind.wait().res1, DOSFALSE);
    EXPECT_EQ(behind.wait().res2, ERROR_DEVICE_NOT_MOUNTED);
    wait_for_exit();

    std::vector<std::string> log = log_messages();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "<-    5 ACTION_DIE (locks=0 files=0 notify=0)");
    EXPECT_EQ(log[log.size() - 2], "   totale RPC inviate: 0");
    EXPECT_EQ(log[log.size() - 1], "==== uscita (ACTION_DIE) ====");
}

TEST_F(Lifecycle, ShutdownEndsLikeDie) {
    ASSERT_EQ(start("SERVER=h EXPORT=/e LOG=$LOG").res1, DOSTRUE);
    EXPECT_EQ(send(ACTION_SHUTDOWN).res1, DOSTRUE);
    wait_for_exit();
    EXPECT_TRUE(log_has("<- 3000 ACTION_SHUTDOWN (locks=0 files=0 notify=0)"));
    EXPECT_TRUE(log_has("==== uscita (ACTION_SHUTDOWN) ===="));
}

TEST_F(Lifecycle, AnOrphanEndsAtTheFifthTickAndLeavesDnTask) {
    ASSERT_EQ(start("SERVER=h EXPORT=/e LOG=$LOG").res1, DOSTRUE);
    remove_device_node(node());
    tick(4);
    EXPECT_FALSE(log_has("!! orfano: DeviceNode NFS0: rimosso senza ACTION_DIE (locks=0 files=0)"));
    clock_->advance_seconds(2); // the fifth tick: found gone, nothing in use, the handler ends
    wait_for_exit();
    std::vector<std::string> log = log_messages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log_has("!! orfano: DeviceNode NFS0: rimosso senza ACTION_DIE (locks=0 files=0)"));
    EXPECT_EQ(log.back(), "==== uscita (orfano) ====");
}

// Some system versions answer 1 instead of 0 when the device list cannot be locked at once:
// that is no list to walk either, and the check waits for the next fifth tick.
TEST_F(Lifecycle, TheOrphanCheckSkipsADeviceListItCouldNotLock) {
    ASSERT_EQ(start("SERVER=h EXPORT=/e LOG=$LOG").res1, DOSTRUE);
    remove_device_node(node());
    set_failed_attempt_answer(reinterpret_cast<DosList*>(1));
    LockDosList(LDF_DEVICES | LDF_WRITE); // another task edits the list
    tick(5);
    UnLockDosList(LDF_DEVICES | LDF_WRITE);
    set_failed_attempt_answer(nullptr);
    EXPECT_FALSE(log_has("!! orfano: DeviceNode NFS0: rimosso senza ACTION_DIE (locks=0 files=0)"));
    EXPECT_EQ(send(ACTION_IS_FILESYSTEM).res1, DOSTRUE) << "still running";
    tick(4);
    clock_->advance_seconds(2); // the next fifth tick finds the node gone
    wait_for_exit();
    EXPECT_TRUE(log_has("!! orfano: DeviceNode NFS0: rimosso senza ACTION_DIE (locks=0 files=0)"));
}

TEST_F(Lifecycle, RunsWithoutTicksWhenTheTimerIsMissing) {
    set_device_available("timer.device", false);
    expect_tick_ = false;
    ASSERT_EQ(start("SERVER=h EXPORT=/e LOG=$LOG").res1, DOSTRUE);
    set_device_available("timer.device", true);
    EXPECT_EQ(clock_->pending_timers(), 0u);
    EXPECT_EQ(send(ACTION_IS_FILESYSTEM).res1, DOSTRUE);
    EXPECT_EQ(dos().Die().res1, DOSTRUE);
}

// A parameterised test's names hold a '/': its folder is still one entry of the temporary
// directory, so that the folder's removal at the end leaves nothing behind.
class FixtureFolder : public HandlerFixture, public ::testing::WithParamInterface<int> {};

TEST_P(FixtureFolder, IsOneEntryOfTheTemporaryDirectory) {
    EXPECT_EQ(dir().parent_path(), std::filesystem::temp_directory_path());
}

INSTANTIATE_TEST_SUITE_P(Named, FixtureFolder, ::testing::Values(1));

} // namespace
