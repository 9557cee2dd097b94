# The table of layouts every binding answers alike (tests/data/layouts in
# the checkout, copied into the package when it is built from there): each
# row that applies to R read with read.csv, computed with candles(), its
# outcome, message, hint and values checked.

layouts_dir <- function() system.file("extdata", "layouts", package = "teskorin")

# "key=value key=value" (`-` for none) as a named list of strings; a bare
# word is TRUE.
options_of <- function(field) {
  if (identical(field, "-") || !nzchar(field)) return(list())
  words <- strsplit(field, " ", fixed = TRUE)[[1L]]
  words <- words[nzchar(words)]
  keys <- sub("=.*", "", words)
  values <- ifelse(grepl("=", words, fixed = TRUE), sub("^[^=]*=", "", words), NA)
  setNames(lapply(values, function(v) if (is.na(v)) TRUE else v), keys)
}

read_layout <- function(dir, file, read) {
  args <- list(file.path(dir, file), stringsAsFactors = FALSE)
  if (!is.null(read$sep)) args$sep <- read$sep
  if (!is.null(read$decimal)) args$dec <- read$decimal
  if (identical(read$header, "none")) {
    args$header <- FALSE
    args$col.names <- strsplit(read$names, ",", fixed = TRUE)[[1L]]
  }
  do.call(utils::read.csv, args)
}

# The neutral words of a call as candles() arguments.
call_args <- function(call) {
  args <- list()
  for (key in names(call)) {
    value <- call[[key]]
    args[[key]] <- switch(key,
      newest_first = TRUE, allow_repeated_times = TRUE,
      check_order = if (identical(value, "off")) FALSE else stop("check_order=", value),
      value)
  }
  args
}

# How R spells the option a hint names.
HINTS <- c(newest_first = "newest_first = TRUE", by = "by = ", time = "time = ",
           allow_repeated_times = "allow_repeated_times = TRUE", check_order = "check_order = FALSE",
           open = "open = ", high = "high = ", low = "low = ", close = "close = ")

# Runs candles(), gathering its warnings.
run <- function(frame, args) {
  warnings <- character(0)
  result <- tryCatch(
    withCallingHandlers(do.call(candles, c(list(frame), args)),
                        warning = function(w) {
                          warnings <<- c(warnings, conditionMessage(w))
                          invokeRestart("muffleWarning")
                        }),
    error = function(e) e)
  list(result = result, warnings = warnings)
}

expect_values <- function(result, dir, expected, label) {
  want <- utils::read.csv(file.path(dir, expected))
  expect_s3_class(result, "data.frame")
  expect_identical(result$CandleCode, as.double(want$CandleCode), label = paste(label, "codes"))
  expect_identical(result$CandleWeight, as.double(want$CandleWeight), label = paste(label, "weights"))
}

expect_message_of <- function(message, layout, label) {
  if (layout$words != "-")
    for (words in strsplit(layout$words, "|", fixed = TRUE)[[1L]])
      expect_true(grepl(tolower(words), tolower(message), fixed = TRUE),
                  label = sprintf("%s: '%s' in \"%s\"", label, words, message))
  if (layout$row != "-") {
    row <- as.integer(layout$row) + 1L
    expect_true(grepl(sprintf("\\brow %d\\b", row), message, perl = TRUE),
                label = sprintf("%s: row %d in \"%s\"", label, row, message))
  }
  if (layout$hint != "-") {
    expect_true(layout$hint %in% names(HINTS), label = paste(label, "hint known"))
    expect_true(grepl(HINTS[[layout$hint]], message, fixed = TRUE),
                label = sprintf("%s: %s in \"%s\"", label, HINTS[[layout$hint]], message))
  }
}

# The hint followed: with the options of `then` the call gives the values,
# with no warning.
expect_followed <- function(frame, args, layout, dir, label) {
  if (layout$then == "-") return(invisible())
  followed <- run(frame, c(args, call_args(options_of(layout$then))))
  expect_identical(followed$warnings, character(0), label = paste(label, "then: warnings"))
  expect_false(inherits(followed$result, "error"), label = paste(label, "then: no error"))
  if (!inherits(followed$result, "error") && layout$expected != "-")
    expect_values(followed$result, dir, layout$expected, paste(label, "then"))
}

test_that("every layout of the table gets the outcome the table gives", {
  dir <- layouts_dir()
  skip_if(!nzchar(dir) || !file.exists(file.path(dir, "layouts.tsv")),
          "the table of layouts was not copied into the package (tools/vendor.sh copies it from the checkout's tests/data/layouts)")
  table <- utils::read.delim(file.path(dir, "layouts.tsv"), colClasses = "character", quote = "",
                             na.strings = character(0))
  applies <- vapply(strsplit(table$bindings, ",", fixed = TRUE),
                    function(b) any(b %in% c("all", "r")), logical(1))
  expect_gt(sum(applies), 0L)
  for (k in which(applies)) {
    layout <- as.list(table[k, ])
    label <- layout$name
    frame <- read_layout(dir, layout$file, options_of(layout$read))
    args <- call_args(options_of(layout$call))
    got <- run(frame, args)
    if (layout$outcome == "refused") {
      expect_s3_class(got$result, "error")
      if (!inherits(got$result, "error")) next
      expect_message_of(conditionMessage(got$result), layout, label)
      expect_followed(frame, args, layout, dir, label)
      next
    }
    expect_false(inherits(got$result, "error"),
                 label = sprintf("%s: no error (%s)", label,
                                 if (inherits(got$result, "error")) conditionMessage(got$result) else ""))
    if (inherits(got$result, "error")) next
    if (layout$outcome == "warned") {
      expect_length(got$warnings, 1L)
      if (length(got$warnings) == 1L) expect_message_of(got$warnings, layout, label)
      expect_followed(frame, args, layout, dir, label)
    } else {
      expect_identical(got$warnings, character(0), label = paste(label, "warnings"))
    }
    if (layout$expected != "-") expect_values(got$result, dir, layout$expected, label)
  }
})
