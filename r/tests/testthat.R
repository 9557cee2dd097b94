library(testthat)
library(teskorin)

test_check("teskorin")
