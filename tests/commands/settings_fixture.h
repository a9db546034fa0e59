// The settings commands run through the real dispatcher against a fresh database file, a
// fresh data folder (where the speech engine and models are looked for) and a machine
// profile of the test's choosing; the engines' process-wide state starts empty.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "commands/dictation_fixture.h"
#include "engines/engine_choice.h"
#include "engines/local_ai.h"
#include "net/download.h"
#include "platform/machine.h"
#include "runtime/data_dir.h"
#include "store/settings.h"

namespace vorda::testing {

class SettingsCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    setenv("APPDATA", fresh_dir("appdata").c_str(), 1);
    // Installers meet an empty download table unless a test serves files of its own.
    net::set_download_table(std::make_shared<const net::DownloadTable>());
    engines::reset_engine_state();
    engines::set_local_ai_allowed(true);
    use_gpu(0);
  }
  void TearDown() override {
    platform::set_machine(nullptr);
    net::set_download_table(nullptr);
    engines::reset_engine_state();
    engines::set_local_ai_allowed(true);
    CommandTest::TearDown();
  }

  // A PC with `nvidia_gb` of dedicated video memory and plenty of everything else.
  void use_gpu(double nvidia_gb) {
    platform::MachineFigures f;
    f.nvidia_gb = nvidia_gb;
    f.total_ram_gb = 32;
    f.available_ram_gb = 12;
    f.free_disk_gb = 100;
    f.cpu_threads = 16;
    f.nvidia_driver = nvidia_gb > 0;
    platform::set_machine(std::make_shared<platform::FixedMachine>(f));
  }

  // A file in the data folder (for example "bin/whisper-cli").
  void place(const std::string& relative) {
    auto data = runtime::resolve_data_dir();
    ASSERT_TRUE(data.ok()) << data.error();
    write_file(*data / relative, "x");
  }

  void put(const std::string& key, const std::string& value) {
    auto s = store::set_setting(*db, key, value);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  // Makes every write of `key` fail inside the database, as a full disk would.
  void refuse_writes_of(const std::string& key) {
    for (const char* when : {"INSERT", "UPDATE"}) {
      sql(std::string("CREATE TRIGGER refuse_") + when + "_" + key + " BEFORE " + when +
          " ON settings WHEN NEW.key = '" + key + "' BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    }
  }
};

}  // namespace vorda::testing
