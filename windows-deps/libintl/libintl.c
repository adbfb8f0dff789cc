/* See libintl.h: every message comes back as it went in. */
#include "libintl.h"

char *gettext(const char *msgid) { return (char *)msgid; }

char *dgettext(const char *domain, const char *msgid) {
  (void)domain;
  return (char *)msgid;
}

char *dcgettext(const char *domain, const char *msgid, int category) {
  (void)domain;
  (void)category;
  return (char *)msgid;
}

char *ngettext(const char *msgid, const char *msgid_plural, unsigned long n) {
  return (char *)(n == 1 ? msgid : msgid_plural);
}

char *dngettext(const char *domain, const char *msgid, const char *msgid_plural,
                unsigned long n) {
  (void)domain;
  return (char *)(n == 1 ? msgid : msgid_plural);
}

char *dcngettext(const char *domain, const char *msgid, const char *msgid_plural,
                 unsigned long n, int category) {
  (void)domain;
  (void)category;
  return (char *)(n == 1 ? msgid : msgid_plural);
}

/* No catalogues: the domain is remembered only so the calls answer as documented. */
static char current_domain[256] = "messages";

char *textdomain(const char *domainname) {
  if (domainname && *domainname) {
    unsigned i = 0;
    for (; domainname[i] && i + 1 < sizeof current_domain; ++i) current_domain[i] = domainname[i];
    current_domain[i] = 0;
  }
  return current_domain;
}

char *bindtextdomain(const char *domainname, const char *dirname) {
  (void)domainname;
  return (char *)dirname;
}

char *bind_textdomain_codeset(const char *domainname, const char *codeset) {
  (void)domainname;
  return (char *)codeset;
}
