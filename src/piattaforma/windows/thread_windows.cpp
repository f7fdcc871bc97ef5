/*
 * Starts work on new threads in two ways: detached and named, or on a chosen stack size with the
 * caller waiting for the end. The detached start reports only a failure to create the thread,
 * while the waiting one also reports an exception from the work.
 */
#include "piattaforma/windows/thread_windows.h"

#include <windows.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "piattaforma/windows/testo_largo.h"

namespace qoz::piattaforma::os_windows {

namespace {

// SetThreadDescription came with Windows 10 1607: looked up, so that its absence is harmless.
void dai_nome(const std::wstring& nome) {
  using Funzione = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up once, at the first call; initialisation of a local static is thread-safe.
  static const auto imposta = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC f = kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<Funzione>(reinterpret_cast<void*>(f));
  }();
  if (imposta != nullptr) (void)imposta(GetCurrentThread(), nome.c_str());
}

struct Lavoro {
  std::function<void()> corpo;
  bool anomalo = false;
};

DWORD WINAPI esegui(void* dati) {
  auto* lavoro = static_cast<Lavoro*>(dati);
  try {
    lavoro->corpo();
  } catch (...) {
    // An exception must not leave a thread's entry function, so only the fact is kept for the
    // waiting caller.
    lavoro->anomalo = true;
  }
  return 0;
}

}  // namespace

std::expected<void, Errore> ThreadWindows::avvia(std::string_view nome,
                                                 std::function<void()> lavoro) {
  // A name that is not well-formed UTF-8 becomes empty rather than preventing the start.
  std::wstring largo_nome = largo(nome).value_or(L"");
  try {
    std::thread t([n = std::move(largo_nome), lavoro = std::move(lavoro)]() mutable {
      // The name applies to the current thread, so it is set from inside the new one.
      dai_nome(n);
      lavoro();
    });
    t.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

std::expected<void, Errore> esegui_con_pila(std::size_t pila, std::function<void()> lavoro) {
  // The new thread works on this local through a pointer, which stays valid because the function
  // waits for its end before returning.
  Lavoro dati{std::move(lavoro)};
  // The size is the reserve, not the first commit: the stack grows into it.
  HANDLE thread =
      CreateThread(nullptr, pila, esegui, &dati, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(testo_ultimo_errore());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (dati.anomalo) return std::unexpected(std::string("il lavoro è terminato in modo anomalo"));
  return {};
}

}  // namespace qoz::piattaforma::os_windows
