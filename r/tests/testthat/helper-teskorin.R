# The value of `expr`, which must warn as `pattern` says (expect_warning
# gives back the warning, not the value).
warned <- function(expr, pattern) {
  value <- NULL
  expect_warning(value <- expr, pattern)
  value
}

# integer64 as bit64 stores it: each value's 64 bits in a double's place,
# built here from its two 32-bit halves (little-endian), so that no call of
# bit64 converts them first.
int64_from_words <- function(low, high) {
  stopifnot(.Platform$endian == "little")
  words <- as.vector(rbind(as.integer(low), as.integer(high)))
  structure(readBin(writeBin(words, raw()), "double", n = length(low)), class = "integer64")
}

int64_of <- function(values) {
  int64_from_words(ifelse(is.na(values), 0L, values),
                   ifelse(is.na(values), NA_integer_, ifelse(values < 0, -1L, 0L)))
}
