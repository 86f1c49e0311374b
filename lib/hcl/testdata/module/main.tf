# A provider-free module: every kind of variable the builder tells apart.
// Comments of all three kinds.
/* A block
   comment. */
terraform {
  required_version = ">= 1.0"
}

variable "name" {
  type        = string
  description = "The name of the bucket"
}

variable "count_of" {
  type        = number
  description = <<-EOT
    How many
      to make
    EOT
}

variable "untyped" {}

variable "tags" {
  type = map(string)
  default = {
    Env    = "dev"
    "Team" = "core"
  }
}

variable "settings" {
  type = object({
    a = number
    b = optional(string)
  })
  default = { a = 1, b = null }
}

variable "nullable_default" {
  type    = string
  default = null
}

variable "password" {
  type        = string
  sensitive   = true
  description = "Secret ${"value"}"
  default     = "hunter2"
}

variable "numbers" {
  type    = list(number)
  default = [1, 2.5, -3, 1e3]
}

variable "computed" {
  default = 1 + 2 * 3
}

variable "templ" {
  default = "a-%{if true}yes%{else}no%{endif}-${1 + 1}"
}

variable "heredoc" {
  default = <<EOT
line one
  line two
EOT
}

variable "enabled" {
  type    = bool
  default = !false && (2 > 1)
  validation {
    condition     = var.enabled == true || var.enabled == false
    error_message = "Must be a bool."
  }
}
