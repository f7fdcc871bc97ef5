// Stand-in installer: writes the arguments it was started with, as CommandLineToArgvW reads
// them, to the file named by QOZ_ARGV_USCITA, one per line in UTF-16, the program first.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <string>

int main() {
  wchar_t uscita[MAX_PATH];
  if (GetEnvironmentVariableW(L"QOZ_ARGV_USCITA", uscita, MAX_PATH) == 0) return 2;
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (argv == nullptr) return 3;
  std::wstring testo;
  for (int i = 0; i < n; ++i) testo += std::wstring(argv[i]) + L"\n";
  LocalFree(argv);
  const std::wstring temporaneo = std::wstring(uscita) + L".tmp";
  HANDLE h = CreateFileW(temporaneo.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 4;
  DWORD scritti = 0;
  WriteFile(h, testo.data(), static_cast<DWORD>(testo.size() * sizeof(wchar_t)), &scritti, nullptr);
  CloseHandle(h);
  // Whole or not at all: the test waits for the final name.
  return MoveFileExW(temporaneo.c_str(), uscita, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
