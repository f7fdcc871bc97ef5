// The entry point: wires the Linux adapters into start-up.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "agente/avvio.h"
#include "piattaforma/linux/avvio_automatico_linux.h"
#include "piattaforma/linux/crittografia_linux.h"
#include "piattaforma/linux/http_curl.h"
#include "piattaforma/linux/orologio_linux.h"
#include "piattaforma/linux/pila_linux.h"
#include "piattaforma/linux/rete_linux.h"
#include "piattaforma/linux/sistema_linux.h"
#include "piattaforma/linux/thread_linux.h"
#include "shell/gtk/fabbrica_shell_gtk.h"

int main(int argc, char** argv) {
  namespace os_linux = qoz::piattaforma::os_linux;
  namespace gtk = qoz::shell::gtk;

  // The adapters live until the process ends; it ends from the event loop, never from here.
  static os_linux::SistemaLinux sistema;
  static os_linux::OrologioLinux orologio;
  static os_linux::FabbricaHttpCurl http;
  static os_linux::ReteLinux rete;
  static os_linux::CrittografiaLinux crittografia;
  static os_linux::ThreadLinux thread;
  static gtk::FabbricaShellGtk shell;

  qoz::Dipendenze d;
  d.porte = {&sistema, &orologio, &http, &rete, &crittografia, &thread};
  // The entry is named after the application, as the shell context gives it; called once.
  d.crea_avvio_automatico = [](std::string_view identificatore,
                               std::string_view nome) -> qoz::piattaforma::AvvioAutomatico& {
    static os_linux::AvvioAutomaticoLinux servizio{std::string(identificatore), std::string(nome)};
    return servizio;
  };
  d.fabbrica_shell = &shell;
  d.esegui_con_pila = os_linux::esegui_con_pila;
  d.errori = &std::cerr;
  return qoz::avvio(d, std::vector<std::string>(argv, argv + argc));
}
