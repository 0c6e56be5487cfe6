/*
 * The floor of one audit of the SSL cache: the least any program must do to
 * check every entry's key against its certificate and its chain against a
 * trust store, with the same library (libcrypto).
 *
 *   check_floor CACHE CA_FILE
 *
 * Loads CA_FILE into a trust store, then reads CACHE line by line; splits
 * each line at the first ";;", unescapes the value (the inverse of the
 * cache's escaping, src/cache_file/unescape.h), reads the private key and
 * every certificate of it, compares the key with the leaf's public key and
 * verifies the leaf with the certificates after it as untrusted
 * intermediates. Prints "entries N failures M" (an entry fails when its key
 * or leaf cannot be read, the key is not the leaf's, or the chain does not
 * verify), so that none of the work can be left out. Exits 1 when CACHE or
 * CA_FILE cannot be read.
 */
#define _GNU_SOURCE
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The value of `digits` hexadecimal digits at `s` (`n` bytes there), or -1. */
static long hex_run(const char *s, size_t n, size_t digits) {
  if (n < digits) return -1;
  long v = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = hex(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

static char *put_utf8(unsigned long cp, char *out) {
  if (cp < 0x80) {
    *out++ = (char)cp;
  } else if (cp < 0x800) {
    *out++ = (char)(0xC0 | cp >> 6);
    *out++ = (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = (char)(0xE0 | cp >> 12);
    *out++ = (char)(0x80 | (cp >> 6 & 0x3F));
    *out++ = (char)(0x80 | (cp & 0x3F));
  } else {
    *out++ = (char)(0xF0 | cp >> 18);
    *out++ = (char)(0x80 | (cp >> 12 & 0x3F));
    *out++ = (char)(0x80 | (cp >> 6 & 0x3F));
    *out++ = (char)(0x80 | (cp & 0x3F));
  }
  return out;
}

/* Unescapes the `n` bytes at `in` into `out` (room for n bytes: no escape
 * is shorter than what it stands for) and returns the length written. A
 * backslash that starts no escape is a double quote. */
static size_t unescape(const char *in, size_t n, char *out) {
  static const char escaped[] = "\\\"nrtabfv";
  static const char meant[] = "\\\"\n\r\t\a\b\f\v";
  char *o = out;
  size_t i = 0;
  while (i < n) {
    const char *slash = memchr(in + i, '\\', n - i);
    size_t plain = slash == NULL ? n - i : (size_t)(slash - (in + i));
    memcpy(o, in + i, plain);
    o += plain;
    i += plain;
    if (i == n) break;
    ++i; /* the backslash */
    const char *e = i < n ? strchr(escaped, in[i]) : NULL;
    if (e != NULL && *e != '\0') {
      *o++ = meant[e - escaped];
      ++i;
      continue;
    }
    size_t digits = i == n         ? 0
                    : in[i] == 'x' ? 2
                    : in[i] == 'u' ? 4
                    : in[i] == 'U' ? 8
                                   : 0;
    long v = digits ? hex_run(in + i + 1, n - i - 1, digits) : -1;
    if (v < 0 || v > 0x10FFFF) {
      *o++ = '"';
      continue;
    }
    if (digits == 2) {
      *o++ = (char)v;
    } else {
      o = put_utf8((unsigned long)v, o);
    }
    i += 1 + digits;
  }
  return (size_t)(o - out);
}

/* Gives no passphrase: an encrypted key fails instead of asking. */
static int no_passphrase(char *buf, int size, int rwflag, void *u) {
  (void)buf, (void)size, (void)rwflag, (void)u;
  return -1;
}

/* Checks one unescaped value; returns 0 when it passes. */
static int check_value(const char *text, size_t n, X509_STORE *trust) {
  if (n == 0) return 1;
  BIO *bio = BIO_new_mem_buf(text, (int)n);
  if (bio == NULL) return 1;
  EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, NULL, no_passphrase, NULL);
  X509 *leaf = NULL;
  STACK_OF(X509) *rest = sk_X509_new_null();
  X509 *cert;
  while ((cert = PEM_read_bio_X509(bio, NULL, NULL, NULL)) != NULL) {
    if (leaf == NULL) {
      leaf = cert;
    } else {
      sk_X509_push(rest, cert);
    }
  }
  int failed = key == NULL || leaf == NULL;
  if (!failed) failed = EVP_PKEY_eq(key, X509_get0_pubkey(leaf)) != 1;
  if (!failed) {
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    failed = ctx == NULL || X509_STORE_CTX_init(ctx, trust, leaf, rest) != 1 ||
             X509_verify_cert(ctx) != 1;
    X509_STORE_CTX_free(ctx);
  }
  ERR_clear_error();
  sk_X509_pop_free(rest, X509_free);
  X509_free(leaf);
  EVP_PKEY_free(key);
  BIO_free(bio);
  return failed;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: check_floor CACHE CA_FILE\n");
    return 2;
  }
  X509_STORE *trust = X509_STORE_new();
  if (trust == NULL || X509_STORE_load_file(trust, argv[2]) != 1) {
    fprintf(stderr, "check_floor: cannot load %s\n", argv[2]);
    return 1;
  }
  FILE *cache = fopen(argv[1], "r");
  if (cache == NULL) {
    perror(argv[1]);
    return 1;
  }
  char *line = NULL;
  size_t line_cap = 0;
  char *text = NULL;
  size_t text_cap = 0;
  long entries = 0;
  long failures = 0;
  ssize_t got;
  while ((got = getline(&line, &line_cap, cache)) > 0) {
    size_t n = (size_t)got;
    if (line[n - 1] == '\n') --n;
    char *sep = memmem(line, n, ";;", 2);
    if (sep == NULL) continue;
    const char *value = sep + 2;
    const size_t value_n = n - (size_t)(value - line);
    if (value_n > text_cap) {
      text_cap = value_n;
      text = realloc(text, text_cap);
      if (text == NULL) {
        perror("realloc");
        return 1;
      }
    }
    ++entries;
    failures += check_value(text, unescape(value, value_n, text), trust);
  }
  if (ferror(cache)) {
    perror(argv[1]);
    return 1;
  }
  fclose(cache);
  printf("entries %ld failures %ld\n", entries, failures);
  free(text);
  free(line);
  X509_STORE_free(trust);
  return 0;
}
