# The value of `expr`, which must warn as `pattern` says (expect_warning
# gives back the warning, not the value).
warned <- function(expr, pattern) {
  value <- NULL
  expect_warning(value <- expr, pattern)
  value
}
