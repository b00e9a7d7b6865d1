/* A frame-processing module for the "vhook" tests: paints the luma plane of
   every picture with the value given to Configure (default 235). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  uint8_t *data[8];
  int linesize[8];
} Picture;

typedef struct {
  int value;
} Context;

int Configure(void **ctxp, int argc, char *argv[]) {
  Context *c = calloc(1, sizeof *c);
  if (!c) return -1;
  c->value = argc > 1 ? atoi(argv[1]) : 235;
  *ctxp = c;
  return 0;
}

void Process(void *ctx, Picture *pic, int pix_fmt, int width, int height, int64_t pts) {
  (void)pix_fmt;
  (void)pts;
  const Context *c = ctx;
  for (int y = 0; y < height; y++) memset(pic->data[0] + y * pic->linesize[0], c->value, (size_t)width);
}

void Release(void *ctx) { free(ctx); }
