// The stand-in's controls, resolved at run time from the loaded library, for tests that must
// not hold a reference of their own to it.
#pragma once

#include <stdexcept>
#include <string>

#include "clientlib/standin/StandinControl.h"
#include "platform/DynamicLoading.h"

struct StandinAccess {
  decltype(&standin_reset) reset = nullptr;
  decltype(&standin_script_result) scriptResult = nullptr;
  decltype(&standin_script_info_result) scriptInfoResult = nullptr;
  decltype(&standin_script_info) scriptInfo = nullptr;
  decltype(&standin_script_message) scriptMessage = nullptr;
  decltype(&standin_script_interprete_endless) scriptInterpreteEndless = nullptr;
  decltype(&standin_attach_count) attachCount = nullptr;
  decltype(&standin_attach_record) attachRecord = nullptr;
  decltype(&standin_start_count) startCount = nullptr;
  decltype(&standin_start_record) startRecord = nullptr;
  decltype(&standin_info_count) infoCount = nullptr;
  decltype(&standin_queue_attach_codes) queueAttachCodes = nullptr;
  decltype(&standin_detach_count) detachCount = nullptr;

  // Resolves every control from `module`; throws std::runtime_error naming a missing one.
  explicit StandinAccess(HMODULE module) {
    Resolve(module, reset, "standin_reset");
    Resolve(module, scriptResult, "standin_script_result");
    Resolve(module, scriptInfoResult, "standin_script_info_result");
    Resolve(module, scriptInfo, "standin_script_info");
    Resolve(module, scriptMessage, "standin_script_message");
    Resolve(module, scriptInterpreteEndless, "standin_script_interprete_endless");
    Resolve(module, attachCount, "standin_attach_count");
    Resolve(module, attachRecord, "standin_attach_record");
    Resolve(module, startCount, "standin_start_count");
    Resolve(module, startRecord, "standin_start_record");
    Resolve(module, infoCount, "standin_info_count");
    Resolve(module, queueAttachCodes, "standin_queue_attach_codes");
    Resolve(module, detachCount, "standin_detach_count");
  }

  void Message(const std::string& text) const {
    scriptMessage(text.data(), static_cast<int>(text.size()));
  }

 private:
  template <typename Fn>
  static void Resolve(HMODULE module, Fn& function, const char* name) {
    // Through the generic function pointer type, which converts to and from every other.
    using Generic = void (*)();
    function = reinterpret_cast<Fn>(reinterpret_cast<Generic>(GetProcAddress(module, name)));
    if (function == nullptr) {
      throw std::runtime_error(std::string("the stand-in does not export ") + name);
    }
  }
};
