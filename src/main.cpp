// The entry point: wires the Linux adapters into start-up.
#include <iostream>
#include <string>
#include <vector>

#include "agente/app.h"
#include "agente/contesto.h"
#include "piattaforma/linux/avvio_automatico_linux.h"
#include "piattaforma/linux/crittografia_linux.h"
#include "piattaforma/linux/http_curl.h"
#include "piattaforma/linux/orologio_linux.h"
#include "piattaforma/linux/pila_linux.h"
#include "piattaforma/linux/rete_linux.h"
#include "piattaforma/linux/sistema_linux.h"
#include "shell/gtk/fabbrica_shell_gtk.h"

int main(int argc, char** argv) {
  namespace linux = qoz::piattaforma::linux;

  // The adapters live until the process ends; it ends from the event loop, never from here.
  static linux::SistemaLinux sistema;
  static linux::OrologioLinux orologio;
  static linux::FabbricaHttpCurl http;
  static linux::ReteLinux rete;
  static linux::CrittografiaLinux crittografia;
  // The entry is named after the application; with a configuration that cannot be read,
  // start-up ends before the entry is ever used.
  static auto identita = qoz::identita_applicazione();
  static linux::AvvioAutomaticoLinux avvio_automatico(identita.identificatore,
                                                      identita.nome_prodotto);
  static linux::FabbricaShellGtk shell;

  qoz::Dipendenze d;
  d.porte = {&sistema, &orologio, &http, &rete, &crittografia};
  d.avvio_automatico = &avvio_automatico;
  d.fabbrica_shell = &shell;
  d.esegui_con_pila = linux::esegui_con_pila;
  d.errori = &std::cerr;
  return qoz::avvio(d, std::vector<std::string>(argv, argv + argc));
}
